#!/usr/bin/env bash
# One plain-HTTP POST to a local server through net::Client, side by side with a C program that
# does the same over a raw socket. Prints both medians and their ratio (target: at most 1.3).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD:-build}"
for lib in net util; do
  [ -f "$build/libvopsel_$lib.a" ] || { echo "build $build first (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
sink_pid=
cleanup() { [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/sink" bench/http_sink.c
cc -O2 -o "$work/ref" bench/http_post_ref.c
# Linked as CMake links vopsel: OpenSSL and libstdc++ static, fmt header-only, no PIE.
c++ -std=c++20 -O2 -DFMT_HEADER_ONLY -Isrc -I"$build/generated" -o "$work/client" \
  bench/http_post_client.cpp "$build/libvopsel_net.a" "$build/libvopsel_util.a" \
  -Wl,-Bstatic -lssl -lcrypto -Wl,-Bdynamic -ldl -pthread \
  -static-libstdc++ -static-libgcc -no-pie

"$work/sink" > "$work/port" &
sink_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.02; done
port=$(cat "$work/port")
"$work/ref" "$port" && "$work/client" "$port" || { echo "a benchmark program failed" >&2; exit 1; }

hyperfine --warmup 50 --runs "${RUNS:-500}" -N \
  --export-json "$work/result.json" \
  "$work/ref $port" "$work/client $port" >/dev/null

python3 - "$work/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
reference, client = (r["median"] for r in results)
print(f"raw-socket C POST: median {reference * 1e6:.0f} us")
print(f"net::Client POST:  median {client * 1e6:.0f} us")
print(f"ratio of medians: {client / reference:.2f} (target <= 1.3)")
PY
