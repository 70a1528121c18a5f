#!/usr/bin/env bash
# Download and verification of a 200 MB release asset from a local mirror through
# `vopsel update`, side by side with `curl -o` of the same file followed by `sha256sum`.
# Prints both medians, their ratio (target: at most 1.0) and the peak memory of `update`
# (target: at most 16 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/side_by_side.sh
build="${BUILD:-build}"
[ -x "$build/vopsel" ] || { echo "build $build first (make build)" >&2; exit 1; }
size_mb="${SIZE_MB:-200}"

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# The mirror: its manifest, the asset and the checksum file, served by a local HTTP server.
mkdir -p "$work/www/releases" "$work/www/files" "$work/inst"
head -c "$((size_mb * 1048576))" /dev/urandom > "$work/www/files/vopsel-linux-amd64"
(cd "$work/www/files" && sha256sum vopsel-linux-amd64 > checksums.txt)
cat > "$work/www/releases/release.json" <<JSON
{"version":"9.9.9","files":[{"platform":"linux","arch":"amd64","size":$((size_mb * 1048576)),
 "download_url":"/files/vopsel-linux-amd64","checksum_url":"/files/checksums.txt"}]}
JSON
python3 - "$work/www" > "$work/port" <<'PY' &
import functools, http.server, socketserver, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=sys.argv[1])
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
with Server(("127.0.0.1", 0), handler) as server:
    print(server.server_address[1], flush=True)
    server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

# Each run installs afresh: a copy of the tool that `update` then replaces.
cat > "$work/update.sh" <<SH
VOPSEL_WEB_URL=$base exec "$work/inst/vopsel" update --source dode >/dev/null
SH
cat > "$work/reference.sh" <<SH
curl -sf -o "$work/inst/asset" "$base/files/vopsel-linux-amd64" &&
  exec sha256sum "$work/inst/asset" >/dev/null
SH
prepare="cp $build/vopsel $work/inst/vopsel"
$prepare && sh "$work/update.sh" && cmp -s "$work/inst/vopsel" "$work/www/files/vopsel-linux-amd64" ||
  { echo "update did not install the asset" >&2; exit 1; }

echo "asset: $size_mb MB from a local mirror, written to $(df --output=fstype "$work" | tail -1)"
WARMUP="${WARMUP:-2}" RUNS="${RUNS:-10}" ROUNDS="${ROUNDS:-2}" PREPARE="$prepare" side_by_side "$work" 1.0 \
  "curl -o + sha256sum" "sh $work/reference.sh" "vopsel update" "sh $work/update.sh"

$prepare
peak_kb=$(python3 - "$work/inst/vopsel" "$base" <<'PY'
import os, resource, subprocess, sys
env = dict(os.environ, VOPSEL_WEB_URL=sys.argv[2])
subprocess.run([sys.argv[1], "update", "--source", "dode"], env=env, check=True,
               stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)
echo "peak memory of update: $((peak_kb / 1024)) MB ($peak_kb KiB; target <= 16 MB)"
[ "$peak_kb" -le $((16 * 1024)) ] || { echo "peak memory over 16 MB" >&2; exit 1; }
