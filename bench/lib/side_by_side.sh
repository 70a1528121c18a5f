# Sourced by the benchmarks: times a reference command and a measured one side by side in
# one hyperfine run and prints both medians and their ratio against a target.
# side_by_side <work dir> <target> <reference label> <reference command> <label> <command>
# WARMUP and RUNS set the counts; PREPARE, when set, runs before every run of either command.
side_by_side() {
  local work=$1 target=$2
  local prepare=()
  [ -n "${PREPARE:-}" ] && prepare=(--prepare "$PREPARE")
  hyperfine --warmup "${WARMUP:-50}" --runs "${RUNS:-500}" -N "${prepare[@]}" \
    --export-json "$work/result.json" "$4" "$6" >/dev/null
  python3 - "$work/result.json" "$target" "$3" "$5" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
target, labels = sys.argv[2], sys.argv[3:5]
reference, measured = (r["median"] for r in results)
width = max(len(label) for label in labels) + 1
for label, median in zip(labels, (reference, measured)):
    print(f"{label + ':':<{width}} median {median * 1e6:.0f} us")
print(f"ratio of medians: {measured / reference:.2f} (target <= {target})")
PY
}
