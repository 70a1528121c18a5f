# Sourced by the benchmarks: times a reference command and one or more measured ones side by
# side in one hyperfine run and prints every median and each measured one's ratio to the
# reference against a target.
# side_by_side <work dir> <target> <reference label> <reference command> <label> <command>
#              [<label> <command>]...
# WARMUP and RUNS set the counts. The runs are made in ROUNDS rounds (default 50), each
# command's share of a round one after the other, and the medians taken over all rounds: a
# machine whose speed drifts during the run then slows every command alike rather than the
# one whose turn it was. PREPARE, when set, runs before every run of each command;
# INPUT, when set, is the file every command reads as its standard input (hyperfine 1.16 and
# later; older ones give /dev/null, which is said on the output).
side_by_side() {
  local work=$1 target=$2
  shift 2
  local labels=() commands=()
  while [ $# -ge 2 ]; do
    labels+=("$1")
    commands+=("$2")
    shift 2
  done
  local options=()
  [ -n "${PREPARE:-}" ] && options+=(--prepare "$PREPARE")
  if [ -n "${INPUT:-}" ]; then
    if hyperfine --help | grep -q -- '--input'; then
      options+=(--input "$INPUT")
    else
      echo "(this hyperfine cannot feed standard input: every command reads /dev/null)"
    fi
  fi
  local rounds=${ROUNDS:-50} round results=()
  local runs=$(((${RUNS:-500} + rounds - 1) / rounds)) warmup=${WARMUP:-50}
  for round in $(seq "$rounds"); do
    hyperfine --warmup "$warmup" --runs "$runs" \
      -N "${options[@]}" --export-json "$work/result$round.json" "${commands[@]}" >/dev/null
    results+=("$work/result$round.json")
    warmup=$((warmup < 5 ? warmup : 5))  # the caches are warm after the first round
  done
  python3 - "$target" "${#labels[@]}" "${labels[@]}" "${results[@]}" <<'PY'
import json, statistics, sys
target, count = sys.argv[1], int(sys.argv[2])
labels, files = sys.argv[3:3 + count], sys.argv[3 + count:]
times = [[] for _ in labels]
for name in files:
    for i, result in enumerate(json.load(open(name))["results"]):
        times[i] += result["times"]
medians = [statistics.median(t) for t in times]
width = max(len(label) for label in labels) + 1
for label, median in zip(labels, medians):
    print(f"{label + ':':<{width}} median {median * 1e6:.0f} us")
for label, median in zip(labels[1:], medians[1:]):
    which = f", {label}" if len(labels) > 2 else ""
    print(f"ratio of medians{which}: {median / medians[0]:.2f} (target <= {target})")
PY
}
