#!/usr/bin/env bash
# What an agent waits for at every event: `vopsel notify hook`, side by side with its floor, in
# a network namespace of its own with a fake `tailscale` and fake phones on 100.64.0.x:19721.
#   signed in, 1 phone:   hook vs. floor (the same fake tailscale run + a C program posting the
#                         same body to the same phone)           target <= 1.3x
#   signed in, 32 phones: hook vs. the 1-phone hook              target <= 1.5x
#   signed in, 32 phones: hook vs. a one-thread C floor (the same tailscale run, then all 32
#                         connects at once and one poll over every socket) target <= 1.2x
#   signed out:           hook vs. a C program that exits at once target <= 2.0x
#   peak memory of the signed-in hook                           target <= 8 MB
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-build}
VOPSEL=$(cd "$ROOT" && realpath "$BUILD/vopsel")

if [ -z "${VOPSEL_BENCH_NETNS:-}" ]; then
    if ! unshare --net --map-root-user true 2>/dev/null; then
        echo "skipped: cannot make a network namespace here"
        exit 0
    fi
    exec unshare --net --map-root-user env VOPSEL_BENCH_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi

WORK=$(mktemp -d)
PHONE_PID=
cleanup() {
    [ -n "$PHONE_PID" ] && kill "$PHONE_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

ip link set lo up
ip addr add 100.64.0.1/32 dev lo
for i in $(seq 2 33); do ip addr add "100.64.0.$i/32" dev lo; done

SRC="$ROOT/bench/notify_hook"
cc -O2 -o "$WORK/phone" "$SRC/phone.c" -lpthread
cc -O2 -o "$WORK/floor" "$SRC/floor.c"
cc -O2 -o "$WORK/fanout_floor" "$SRC/fanout_floor.c"
cc -O2 -o "$WORK/exit0" "$SRC/exit0.c"
"$WORK/phone" &
PHONE_PID=$!

# Fake tailscale: one status document per phone count.
status_doc() {
    local peers="" i
    for i in $(seq 2 $(($1 + 1))); do
        [ -n "$peers" ] && peers+=","
        peers+="\"nodekey:$i\":{\"HostName\":\"phone$i\",\"DNSName\":\"phone$i.tail.ts.net.\","
        peers+="\"OS\":\"android\",\"Online\":true,\"TailscaleIPs\":[\"100.64.0.$i\",\"fd7a:115c:a1e0::$i\"]}"
    done
    printf '{"Version":"1.76.0","BackendState":"Running","TailscaleIPs":["100.64.0.1","fd7a:115c:a1e0::1"],'
    printf '"Self":{"HostName":"bench","OS":"linux","Online":true},"Peer":{%s}}\n' "$peers"
}
for n in 1 32; do
    mkdir -p "$WORK/bin$n"
    status_doc "$n" >"$WORK/status$n.json"
    printf '#!/bin/sh\nexec cat %s\n' "$WORK/status$n.json" >"$WORK/bin$n/tailscale"
    chmod +x "$WORK/bin$n/tailscale"
done

# Signed-in and signed-out homes.
exp_part=$(printf '{"exp":4102444800}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
for who in in out; do
    mkdir -p "$WORK/home-$who/.vopsel"
    chmod 700 "$WORK/home-$who/.vopsel"
    token=""
    [ "$who" = in ] && token="h.$exp_part.s"
    printf '{\n  "version": "2.0",\n  "auth": {\n    "token": "%s",\n    "email": "me@example.com",\n    "login_at": ""\n  },\n  "pc_info": {\n    "hostname": "bench",\n    "ssh_port": 22,\n    "ssh_username": "bench"\n  }\n}' \
        "$token" >"$WORK/home-$who/.vopsel/config.json"
    chmod 600 "$WORK/home-$who/.vopsel/config.json"
done
printf '%s' '{"session_id":"abc","cwd":"/home/bench/shop","hook_event_name":"Stop","last_assistant_message":"Done."}' >"$WORK/event.json"
printf '%s' '{"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped","message":"[shop] Last reply: Done.","timestamp":0,"hostname":"bench","ssh_username":"bench","host_ip":"100.64.0.1"}' >"$WORK/body.json"

hook() { # home phones
    printf 'env -i HOME=%s PATH=%s:/usr/bin:/bin %s notify hook --tool=claude --event=stop <%s >/dev/null' \
        "$WORK/home-$1" "$WORK/bin$2" "$VOPSEL" "$WORK/event.json"
}
FLOOR="env -i PATH=$WORK/bin1:/usr/bin:/bin $WORK/floor 100.64.0.2 $WORK/body.json"
EXIT0="env -i PATH=/usr/bin:/bin $WORK/exit0"
FANOUT_FLOOR="env -i PATH=$WORK/bin32:/usr/bin:/bin $WORK/fanout_floor $WORK/body.json $(seq -f '100.64.0.%g' -s ' ' 2 33)"

# The hook must really deliver before it is timed.
for n in 1 32; do
    out=$(env -i HOME="$WORK/home-in" PATH="$WORK/bin$n:/usr/bin:/bin" "$VOPSEL" notify hook \
        --tool=claude --event=stop <"$WORK/event.json" 2>&1)
    [ "$out" = "{}" ] || { echo "hook with $n phone(s) did not answer cleanly: $out"; exit 1; }
done
PATH="$WORK/bin1:$PATH" "$WORK/floor" 100.64.0.2 "$WORK/body.json" || { echo "floor did not deliver"; exit 1; }
$FANOUT_FLOOR || { echo "fan-out floor did not deliver"; exit 1; }

# hyperfine runs each command through sh and subtracts the shell's own start-up; the commands
# take turns in rounds (see bench/lib/rounds.sh).
. "$ROOT/bench/lib/rounds.sh"
hyperfine_rounds "$WORK/runs.json" "${ROUNDS:-30}" "${RUNS:-300}" 20 --style basic \
    -n "hook, signed in, 1 phone" "$(hook in 1)" \
    -n "floor: tailscale + C post" "$FLOOR" \
    -n "hook, signed in, 32 phones" "$(hook in 32)" \
    -n "hook, signed out" "$(hook out 1)" \
    -n "C program exiting at once" "$EXIT0" \
    -n "floor: tailscale + 32 polled" "$FANOUT_FLOOR" || exit 1

python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%-28s median %7.2f ms  user %6.2f ms  system %6.2f ms" % (r["command"], r["median"] * 1e3, r["user"] * 1e3, r["system"] * 1e3))' "$WORK/runs.json"

m() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$WORK/runs.json" "$1"; }
report() { # label numerator denominator target
    python3 -c 'import sys
label, a, b, target = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
r = a / b
print("%-34s %7.2f ms / %7.2f ms = %.2fx (target <= %.1fx) %s" % (label, a * 1e3, b * 1e3, r, target, "ok" if r <= target else "OVER"))' "$@"
}
echo "medians of ${RUNS:-300} runs each:"
report "signed in, 1 phone vs floor" "$(m 0)" "$(m 1)" 1.3
report "32 phones vs 1 phone" "$(m 2)" "$(m 0)" 1.5
report "signed out vs exit-at-once" "$(m 3)" "$(m 4)" 2.0
report "32 phones vs one-thread floor" "$(m 2)" "$(m 5)" 1.2

peak() { # kB of the largest resident set over a few runs
    local best=0 kb i
    for i in 1 2 3 4 5; do
        kb=$( { env -i HOME="$WORK/home-in" PATH="$WORK/bin$1:/usr/bin:/bin" /usr/bin/time -f '%M' \
            "$VOPSEL" notify hook --tool=claude --event=stop <"$WORK/event.json" >/dev/null; } 2>&1 | tail -1)
        [ "$kb" -gt "$best" ] && best=$kb
    done
    echo "$best"
}
for n in 1 32; do
    kb=$(peak "$n")
    python3 -c 'import sys
kb = int(sys.argv[2])
print("peak memory, %2s phone(s)              %7.2f MB (target <= 8 MB) %s" % (sys.argv[1], kb / 1024, "ok" if kb <= 8 * 1024 else "OVER"))' "$n" "$kb"
done
