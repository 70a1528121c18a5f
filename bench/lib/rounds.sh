# Sourced by the benchmarks: runs hyperfine in rounds, each command's share of a round one after
# the other, and writes the pooled figures (every command's median over all rounds, its mean
# user and system time) as {"results": [{"command", "median", "user", "system"}]}. A machine
# whose speed drifts during the run then slows every command alike rather than the one whose
# turn it was.
# hyperfine_rounds <pooled json> <rounds> <runs in all> <warmup> <hyperfine arguments>...
# The first round warms up <warmup> times, the later ones at most 5: the caches are warm by then.
hyperfine_rounds() {
  local pooled=$1 rounds=$2 runs=$3 warmup=$4 round files=()
  shift 4
  local per_round=$(((runs + rounds - 1) / rounds))
  for round in $(seq "$rounds"); do
    hyperfine --warmup "$warmup" --runs "$per_round" --export-json "$pooled.$round" "$@" \
      >"$pooled.log" 2>&1 || { cat "$pooled.log"; return 1; }
    files+=("$pooled.$round")
    warmup=$((warmup < 5 ? warmup : 5))
  done
  python3 - "$pooled" "${files[@]}" <<'PY'
import json, statistics, sys
pooled = []
for name in sys.argv[2:]:
    for i, result in enumerate(json.load(open(name))["results"]):
        if i == len(pooled):
            pooled.append({"command": result["command"], "times": [], "user": [], "system": []})
        pooled[i]["times"] += result["times"]
        pooled[i]["user"].append(result["user"])
        pooled[i]["system"].append(result["system"])
results = [{"command": p["command"], "median": statistics.median(p["times"]),
            "user": statistics.mean(p["user"]), "system": statistics.mean(p["system"])}
           for p in pooled]
json.dump({"results": results}, open(sys.argv[1], "w"))
PY
}
