#!/usr/bin/env bash
# Without the privilege to enter a network namespace: as user nobody, on a
# target of nobody's own in a network namespace that root made. The report
# succeeds; unix sockets show "???", TCP listeners their pending connections
# and "???" for the backlog limit that only sock_diag gives, TCP's unread
# bytes and UDP's queues come from the target's /proc/PID/net tables.
# Usage: netns_unprivileged.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
ps_init "$@"

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
(($(id -u) == 0)) || skip_test "needs root to make the namespace and switch users"
unshare -n true 2>/dev/null || skip_test "unshare -n is not permitted here"
"${as_nobody[@]}" true 2>/dev/null || skip_test "setpriv cannot switch to nobody"

# nobody may not reach the build tree (a checkout under /root is mode 700):
# both programs go to a directory that everyone can read.
SHARED=$(mktemp -d "${TMPDIR:-/tmp}/portspace-netns.XXXXXX")
trap 'rm -rf "$SHARED"; ps_cleanup' EXIT
cp "$PORTSPACE" "$SHARED/portspace"
cp "$FDHOLDER" "$SHARED/fdholder"
chmod 755 "$SHARED" "$SHARED/portspace" "$SHARED/fdholder"

FDHOLDER=$SHARED/isolated-holder
cat >"$FDHOLDER" <<WRAPPER
#!/bin/sh
# nobody's holder in a network namespace that root made, under the same pid.
exec unshare -n sh -c 'ip link set lo up && exec "\$@"' sh ${as_nobody[*]} "$SHARED/fdholder" "\$@"
WRAPPER
chmod 755 "$FDHOLDER"
holder_start pid unix-listen:80=5 unix-unread:92,93=100 tcp-listen:50,51,52=7 \
    tcp-unread:90,91=100 udp6-unread:60,61=10
if [[ $(stat -c %u "/proc/$pid") != 65534 ]]; then
    echo "FAIL the holder does not run as nobody"
    exit 1
fi

# The datagram's queue as ss shows it inside the target's namespace.
inode=$(readlink "/proc/$pid/fd/60")
inode=${inode#socket:[}
inode=${inode%]}
udp6=$(nsenter -t "$pid" -n ss -H -a -n -e -u |
    awk -v ino="ino:$inode" '{ for (i = 1; i <= NF; i++) if ($i == ino) print $2 }')
if ! ((udp6 > 10)); then
    echo "FAIL ss shows no queued datagram ($udp6)"
    exit 1
fi
printf -v PS_SUBST_UDP6 '%8s' "$udp6"
PS_SUBST_PID=$pid
want=$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
    0x32        1        1                                --S        0        0      ???        2        0        0
    0x33        1        1                                --S        0        0        0        0        0        0
    0x34        1        1                                --S        0        0        0        0        0        0
    0x3c        1        1                                --S        0        0        0 @UDP6@        0        0
    0x3d        1        1                                --S        0        0        0        0        0        0
    0x50        1        1                                ???      ???      ???      ???      ???      ???      ???
    0x5a        1        1                                --S        0        0        0      100        0        0
    0x5b        1        1                                --S        0        0        0        0        0        0
    0x5c        1        1                                ???      ???      ???      ???      ???      ???      ???
    0x5d        1        1                                ???      ???      ???      ???      ???      ???      ???
GOLDEN
)
check "as nobody, own target in root's network namespace" 0 "$want" /dev/null -- \
    "${as_nobody[@]}" "$SHARED/portspace" -w "$pid"

ps_finish
