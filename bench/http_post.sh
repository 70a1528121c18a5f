#!/usr/bin/env bash
# One plain-HTTP POST to a local server through net::Client, side by side with a C program that
# does the same over a raw socket. Prints both medians and their ratio (target: at most 1.3).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/side_by_side.sh
build="${BUILD:-build}"
for lib in net version util; do
  [ -f "$build/libvopsel_$lib.a" ] || { echo "build $build first (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
sink_pid=
cleanup() { [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/sink" bench/http_sink.c
cc -O2 -o "$work/ref" bench/http_post_ref.c
# Linked as CMake links vopsel: OpenSSL and libstdc++ static, fmt header-only, no PIE, unused
# sections dropped.
c++ -std=c++20 -O2 -DFMT_HEADER_ONLY -Isrc -I"$build/generated" -o "$work/client" \
  bench/http_post_client.cpp "$build/libvopsel_net.a" "$build/libvopsel_version.a" \
  "$build/libvopsel_util.a" \
  -Wl,-Bstatic -lssl -lcrypto -Wl,-Bdynamic -ldl -pthread \
  -static-libstdc++ -static-libgcc -no-pie -ffunction-sections -fdata-sections -Wl,--gc-sections

"$work/sink" > "$work/port" &
sink_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.02; done
port=$(cat "$work/port")
"$work/ref" "$port" && "$work/client" "$port" || { echo "a benchmark program failed" >&2; exit 1; }

side_by_side "$work" 1.3 "raw-socket C POST" "$work/ref $port" \
  "net::Client POST" "$work/client $port"
