# Sourced by the benchmarks: times a reference command and one or more measured ones side by
# side in one hyperfine run and prints every median and each measured one's ratio to the
# reference against a target.
# side_by_side <work dir> <target> <reference label> <reference command> <label> <command>
#              [<label> <command>]...
# WARMUP and RUNS set the counts, made in ROUNDS rounds (default 50; see rounds.sh). PREPARE,
# when set, runs before every run of each command;
# INPUT, when set, is the file every command reads as its standard input (hyperfine 1.16 and
# later; older ones give /dev/null, which is said on the output).
. "$(dirname "${BASH_SOURCE[0]}")/rounds.sh"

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
  hyperfine_rounds "$work/result.json" "${ROUNDS:-50}" "${RUNS:-500}" "${WARMUP:-50}" \
    -N "${options[@]}" "${commands[@]}" || return 1
  python3 - "$work/result.json" "$target" "${labels[@]}" <<'PY'
import json, sys
medians = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
target, labels = sys.argv[2], sys.argv[3:]
width = max(len(label) for label in labels) + 1
for label, median in zip(labels, medians):
    print(f"{label + ':':<{width}} median {median * 1e6:.0f} us")
for label, median in zip(labels[1:], medians[1:]):
    which = f", {label}" if len(labels) > 2 else ""
    print(f"ratio of medians{which}: {median / medians[0]:.2f} (target <= {target})")
PY
}
