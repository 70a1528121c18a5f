#!/usr/bin/env bash
# Start-up cost: `vopsel --version` side by side with a C program that exits at once.
# Prints both medians and their ratio (target: at most 2.0).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/side_by_side.sh
binary="${BUILD:-build}/vopsel"
[ -x "$binary" ] || { echo "build $binary first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -o "$work/empty" "$work/empty.c"

side_by_side "$work" 2.0 "empty C program" "$work/empty" "vopsel --version" "$binary --version"
