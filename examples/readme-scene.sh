#!/usr/bin/env bash
# Draws the README's picture from a real scene: nginx (a master and two
# workers) serving three curl downloads that read slowly, so that bytes wait
# at both ends; a shell pipeline; and examples/demo-family.py. Everything runs
# in PID and network namespaces of its own, so that portspace -a sees only the
# scene and the ports are the scene's own. Needs root (the namespaces),
# nginx-light and curl; writes DOT.
#     examples/readme-scene.sh [PORTSPACE] | dot -Tsvg >doc/ipc-scene.svg
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
portspace=$(realpath "${1:-$here/../build/portspace}")
if [[ ${READMESCENE_INSIDE:-} != 1 ]]; then
    exec env READMESCENE_INSIDE=1 unshare --pid --fork --mount-proc --net bash "$0" "$portspace"
fi
ip link set lo up
work=$(mktemp -d "${TMPDIR:-/tmp}/readme-scene.XXXXXX")
# This shell is process 1 of the namespace: when it ends, so does the scene.
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/html" "$work/logs"
head -c 64M /dev/zero >"$work/html/big"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    server {
        listen 127.0.0.1:8080;
        root $work/html;
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" </dev/null >/dev/null 2>&1 &
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.05
done
for _ in 1 2 3; do
    curl -s --limit-rate 20k -o /dev/null http://127.0.0.1:8080/big </dev/null &
done
yes 2>/dev/null | sleep 600 &
python3 "$here/demo-family.py" </dev/null >/dev/null 2>&1 &
sleep 2
# Into a file: the tool's own output is no channel of the scene.
"$portspace" -a -e -j </dev/null >"$work/scene.json" 2>/dev/null
python3 "$here/ipc-graph" "$work/scene.json"
