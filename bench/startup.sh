#!/usr/bin/env bash
# Start-up cost: `vopsel --version` side by side with a C program that exits at once.
# Prints both medians and their ratio (target: at most 2.0).
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${BUILD:-build}/vopsel"
[ -x "$binary" ] || { echo "build $binary first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -o "$work/empty" "$work/empty.c"

hyperfine --warmup 50 --runs "${RUNS:-500}" -N \
  --export-json "$work/result.json" \
  "$work/empty" "$binary --version" >/dev/null

python3 - "$work/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
reference, vopsel = (r["median"] for r in results)
print(f"empty C program: median {reference * 1e6:.0f} us")
print(f"vopsel --version: median {vopsel * 1e6:.0f} us")
print(f"ratio of medians: {vopsel / reference:.2f} (target <= 2.0)")
PY
