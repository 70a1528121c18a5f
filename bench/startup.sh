#!/usr/bin/env bash
# Start-up cost, side by side in one run with a C program that exits at once:
#   vopsel --version                                          target <= 1.5x
#   vopsel notify hook, signed out (a HOME without a config; a Claude Code Stop event on
#   standard input, which a signed-out hook leaves unread)    target <= 1.5x
# Prints the medians, their ratios and the load average, which a busy machine inflates.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/side_by_side.sh
binary=$(realpath "${BUILD:-build}/vopsel")
[ -x "$binary" ] || { echo "build $binary first (make build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -o "$work/empty" "$work/empty.c"

mkdir "$work/home"
printf '%s\n' '{"session_id":"bench","transcript_path":"/tmp/bench.jsonl","cwd":"/tmp/shop",' \
  '"hook_event_name":"Stop","stop_hook_active":false}' > "$work/stop.json"
# The hook as an agent runs it: a private HOME, nothing of the caller's in the environment
# that could sign it in.
export HOME="$work/home"
unset VOPSEL_WEB_URL

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
INPUT="$work/stop.json" side_by_side "$work" 1.5 "empty C program" "$work/empty" \
  "vopsel --version" "$binary --version" \
  "notify hook, signed out" "$binary notify hook --tool=claude --event=stop"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
