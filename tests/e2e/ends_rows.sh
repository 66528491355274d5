#!/usr/bin/env bash
# -e rows that the scan's own limits and the kernel's missing parts must
# not change: a holder of 40 pty masters, with the tool's descriptors
# limited to 30, shows "master of pts N" on every row (the scan keeps no
# descriptor of a master open); a netlink socket's row counts no unreadable
# process where the kernel lacks a socket family the scan dumps (UDP-Lite
# here). In a PID namespace of the test's own, as the scan reads every
# process.
# Usage: ends_rows.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
# shellcheck source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
ps_init "$@"

pass() { PS_CASES=$((PS_CASES + 1)); echo "ok   $*"; }
fail() { PS_CASES=$((PS_CASES + 1)); PS_FAILED=$((PS_FAILED + 1)); echo "FAIL $*"; }

# 40 masters at 3 to 42.
requests=()
for fd in $(seq 3 42); do
    requests+=("ptmx:$fd")
done
holder_start masters "${requests[@]}"
out=$(bash -c 'ulimit -n 30 && exec "$0" -e "$1"' "$PORTSPACE" "$masters" 2>"$PS_WORK/err")
status=$?
shown=$(awk 'NR > 4 && $0 ~ /terminal \/dev\/ptmx master of pts [0-9]+$/ { n++ } END { print n + 0 }' <<<"$out")
if ((status == 0 && shown == 40)); then
    pass "40 pty masters under ulimit -n 30: every row names its pts"
else
    fail "40 pty masters under ulimit -n 30: $shown rows name their pts, status $status: $(cat "$PS_WORK/err")"
    printf '%s\n' "$out" | sed -n '5,12p'
fi

# A netlink socket, which is none of the families the scan dumps.
if ! command -v python3 >/dev/null; then
    skip_part "netlink row" "python3 is not installed"
else
    [[ -e /proc/net/udplite ]] &&
        echo "note: this kernel has UDP-Lite: the row is checked, but no family is missing"
    mkfifo "$PS_WORK/netlink" "$PS_WORK/netlink.in"
    (close_extra_fds; exec python3 -c '
import socket, sys
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
out = open(sys.argv[1], "w")
out.write("%d\n" % s.fileno())
out.close()
sys.stdin.read()
' "$PS_WORK/netlink") <"$PS_WORK/netlink.in" 2>/dev/null &
    holder=$!
    exec {hold}>"$PS_WORK/netlink.in"
    # Opened for both, so that a holder that never starts cannot block it.
    exec {answer}<>"$PS_WORK/netlink"
    fd=""
    read -r -t 10 -u "$answer" fd || true
    exec {answer}<&-
    row=""
    [[ -n $fd ]] && row=$("$PORTSPACE" -e "$holder" | awk -v name="$(printf '0x%x' "$fd")" 'NR > 4 && $1 == name')
    if [[ -n $row && $row != *unreadable* ]]; then
        pass "netlink socket row: no unreadable count: ${row:60}"
    else
        fail "netlink socket row $fd of $holder: '$row'"
    fi
    exec {hold}>&-
    wait "$holder" 2>/dev/null
fi

ps_finish
