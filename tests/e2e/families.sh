#!/usr/bin/env bash
# The receive queues of the socket families beyond unix, TCP and UDP:
# netlink, packet, raw and ping sockets show the bytes allocated for their
# receive queue, MPTCP listeners their backlog, as the target's
# /proc/PID/net tables and ss (in the socket's network namespace) show them;
# a netlink socket never bound and a vsock socket (whose dump has no queue)
# show "???". Then sockets of a network namespace that the holder has left:
# shown where a process or a bind mount still reaches that namespace, "???"
# where nothing does. Runs in a PID namespace of its own: a socket that its
# target's namespace does not know is looked for in every process's.
# Usage: families.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
# shellcheck source=../fixtures/socket_views.sh
source "$(dirname "$0")/../fixtures/socket_views.sh"
own_pid_namespace "$0" "$@"
ps_init "$@"

# rmem_of PID TABLE INODE: the Rmem column of the socket's row of
# /proc/PID/net/TABLE (netlink, packet), the columns found by their names.
rmem_of() {
    awk -v ino="$3" 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
        $col["Inode"] == ino { print $col["Rmem"] }' "/proc/$1/net/$2"
}

# ss_of PID OPTION INODE FIELD: field FIELD (2 Recv-Q, 3 Send-Q) of the row
# that ss shows for that inode, run in the network namespace of PID.
ss_of() {
    in_net_of "$1" ss -H -a -n -e "$2" |
        awk -v ino="ino:$3" -v f="$4" '{ for (i = 1; i <= NF; i++) if ($i == ino) print $f }'
}

# row_of OUT FD: the report's row for descriptor FD.
row_of() {
    local name
    printf -v name '0x%x' "$2"
    awk -v name="$name" '$1 == name' "$1"
}

# expect_queue WHAT OUT FD QLIMIT MSGCOUNT: the row of FD shows that qlimit
# and msgcount (fields 7 and 8 of a row with send and receive rights).
expect_queue() {
    local what=$1 row
    row=$(row_of "$2" "$3")
    PS_CASES=$((PS_CASES + 1))
    read -r -a cells <<<"$row"
    if [[ -z $5 || ${cells[6]-} != "$4" || ${cells[7]-} != "$5" ]]; then
        echo "--- $what: fd $3 shows '$row'; wanted qlimit $4, msgcount ${5:-(none from the kernel)}"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# expect_unknown WHAT OUT FD: the row of FD shows no msgcount.
expect_unknown() {
    local what=$1 row
    row=$(row_of "$2" "$3")
    PS_CASES=$((PS_CASES + 1))
    read -r -a cells <<<"$row"
    if [[ ${cells[7]-} != '???' ]]; then
        echo "--- $what: fd $3 shows '$row'; wanted ??? for its msgcount"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# expect_same WHAT A B: two views of the kernel agree, and say something.
expect_same() {
    PS_CASES=$((PS_CASES + 1))
    if [[ -z $2 || $2 != "$3" ]]; then
        echo "--- $1: '$2' and '$3' differ"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# expect_above WHAT VALUE FLOOR: a kernel view shows more than FLOOR (a
# queue's buffers are larger than what they carry).
expect_above() {
    PS_CASES=$((PS_CASES + 1))
    if ! [[ $2 =~ ^[0-9]+$ ]] || (($2 <= $3)); then
        echo "--- $1: '$2', not above $3"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# can_hold REQUEST...: whether fdholder can make these objects here.
can_hold() {
    "$FDHOLDER" "$@" </dev/null >/dev/null 2>&1
}

# report PID: portspace -w PID into a file, whose path is printed; the status must be 0.
report() {
    local out
    out=$(mktemp "$PS_WORK/report.XXXXXX")
    if ! "$PORTSPACE" -w "$1" >"$out" 2>"$out.err"; then
        echo "--- portspace -w $1 failed: $(cat "$out.err")"
        PS_FAILED=$((PS_FAILED + 1))
    fi
    printf '%s' "$out"
}

# check_netlink WHAT PID OUT A B BYTES: A holds a message of BYTES from B.
check_netlink() {
    local rmem
    rmem=$(rmem_of "$2" netlink "$(socket_inode "$2" "$4")")
    expect_above "$1: netlink table, a message of $6 bytes" "$rmem" "$6"
    expect_queue "$1: netlink, unread message" "$3" "$4" 0 "$rmem"
    expect_queue "$1: netlink, sender" "$3" "$5" 0 "$(rmem_of "$2" netlink "$(socket_inode "$2" "$5")")"
}

# check_packet WHAT PID OUT A B: A holds a frame; the table and ss agree.
check_packet() {
    local inode rmem
    inode=$(socket_inode "$2" "$4")
    rmem=$(rmem_of "$2" packet "$inode")
    expect_same "$1: packet table and ss -0" "$rmem" "$(ss_of "$2" -0 "$inode" 3)"
    expect_above "$1: packet table, a queued frame" "$rmem" 0
    expect_queue "$1: packet, unread frame" "$3" "$4" 0 "$rmem"
    expect_queue "$1: packet, sender" "$3" "$5" 0 "$(rmem_of "$2" packet "$(socket_inode "$2" "$5")")"
}

# check_raw WHAT PID OUT TABLE A B: both raw sockets hold the datagram.
check_raw() {
    local fd rx
    for fd in "$5" "$6"; do
        rx=$(table_rx_queue "$2" "$4" "$(socket_inode "$2" "$fd")")
        expect_above "$1: $4 table, a queued datagram" "$rx" 0
        expect_queue "$1: $4, fd $fd" "$3" "$fd" 0 "$rx"
    done
}

# A holder in the root network namespace.
requests=(netlink-unread:10,11=100 netlink-unbound:12 sockdiag-unread:21 mptcp-listen:19=4 vsock:20)
raw_ok=0
if can_hold packet-unread:13,14=60 raw-unread:15,16=70 raw6-unread:17,18=80; then
    requests+=(packet-unread:13,14=60 raw-unread:15,16=70 raw6-unread:17,18=80)
    raw_ok=1
else
    skip_part "packet and raw sockets" "no CAP_NET_RAW in this network namespace"
fi
mptcp_ok=1
if ! can_hold mptcp-listen:19=4; then
    requests=("${requests[@]/mptcp-listen:19=4/}")
    mptcp_ok=0
    skip_part "MPTCP" "the kernel has no MPTCP"
fi
vsock_ok=1
if ! can_hold vsock:20; then
    requests=("${requests[@]/vsock:20/}")
    vsock_ok=0
    skip_part "vsock" "the kernel has no vsock sockets"
fi
holder_start pid "${requests[@]}"
out=$(report "$pid")
check_netlink "root namespace" "$pid" "$out" 10 11 100
expect_unknown "root namespace: netlink never bound" "$out" 12
rmem=$(rmem_of "$pid" netlink "$(socket_inode "$pid" 21)")
expect_above "root namespace: netlink table, a sock_diag reply" "$rmem" 0
expect_queue "root namespace: sock_diag socket holding a reply" "$out" 21 0 "$rmem"
if ((raw_ok)); then
    check_packet "root namespace" "$pid" "$out" 13 14
    check_raw "root namespace" "$pid" "$out" raw 15 16
    check_raw "root namespace" "$pid" "$out" raw6 17 18
fi
if ((mptcp_ok)); then
    inode=$(socket_inode "$pid" 19)
    expect_same "MPTCP listener's backlog: ss -M" 4 "$(ss_of "$pid" -M "$inode" 3)"
    expect_queue "root namespace: MPTCP listener" "$out" 19 4 0
fi
((vsock_ok)) && expect_unknown "root namespace: vsock" "$out" 20

# A process whose sockets the first sources know pays for those alone: the
# unix dump and the first TCP dump, no later dump and no table, beside the
# three that find its dead names (connected unix sockets whose peer is gone,
# TCP in CLOSE_WAIT over IPv4 and IPv6); one with no socket pays for none.
# requests_of PID: the sock_diag requests and /proc tables of one portspace -w PID.
requests_of() {
    strace -f -qq -e trace=sendto,openat -o "$PS_WORK/trace" "$PORTSPACE" -w "$1" >/dev/null
    printf '%s dumps, tables:%s' "$(grep -c '^[0-9]* *sendto(' "$PS_WORK/trace")" \
        "$(grep -o '"net/[a-z0-9]*"' "$PS_WORK/trace" | tr '\n' ' ' | sed 's/^/ /')"
}
if strace -f -qq -e trace=none true 2>/dev/null; then
    holder_start pid unix-unread:60,61=10 tcp-unread:62,63=10
    expect_same "unix and TCP only: the requests made" "5 dumps, tables:" "$(requests_of "$pid")"
    holder_start pid pipe:60,61
    expect_same "no socket: the requests made" "0 dumps, tables:" "$(requests_of "$pid")"
else
    skip_part "the requests of a report" "strace cannot trace here"
fi

# A holder in a network namespace of its own, where ping sockets are
# allowed for every group (where this user may say so there).
if ! holder_in_new_netns 'echo "0 2147483647" 2>/dev/null >/proc/sys/net/ipv4/ping_group_range'; then
    skip_part "another network namespace" "unshare -n is not permitted here"
    ps_finish
    exit
fi
requests=(netlink-unread:32,33=100)
ping_ok=0
if can_hold ping-unread:30=40 ping6-unread:31=40; then
    requests+=(ping-unread:30=40 ping6-unread:31=40)
    ping_ok=1
else
    skip_part "ping sockets" "no ping sockets in a namespace of its own"
fi
if can_hold packet-unread:34,35=60 raw-unread:36,37=70; then
    requests+=(packet-unread:34,35=60 raw-unread:36,37=70)
    raw_ok=1
else
    raw_ok=0
    skip_part "packet and raw sockets in another namespace" "no CAP_NET_RAW there"
fi
if can_hold "${requests[@]}"; then
    holder_start pid "${requests[@]}"
    out=$(report "$pid")
    if ((ping_ok)); then
        check_raw "another namespace" "$pid" "$out" icmp 30 30
        check_raw "another namespace" "$pid" "$out" icmp6 31 31
    fi
    check_netlink "another namespace" "$pid" "$out" 32 33 100
    if ((raw_ok)); then
        check_packet "another namespace" "$pid" "$out" 34 35
        check_raw "another namespace" "$pid" "$out" raw 36 37
    fi
fi

# Sockets of a namespace the holder has left. The tool enters a namespace
# only where it can return, which an ordinary user (root of a user namespace
# of its own) cannot: as one, these sockets would show what the tables alone
# give.
if [[ $(tr -s ' ' <"/proc/self/uid_map") != " 0 0 4294967295" ]]; then
    skip_part "sockets of a namespace left" "needs root of the machine's user namespace"
    ps_finish
    exit
fi
left=(unix-unread:40,41=100 tcp-unread:42,43=100 netlink-unread:44,45=100 raw-unread:46,47=70)

# left_check WHAT PID VIEW OUT: the rows of the sockets made before leaving
# show what /proc/VIEW/net and ss in VIEW's namespace show, VIEW being a
# process still in the namespace left.
left_check() {
    local what=$1 pid=$2 view=$3 out=$4
    expect_queue "$what: unix, unread" "$out" 40 0 100
    expect_queue "$what: unix, peer" "$out" 41 0 0
    expect_queue "$what: tcp, unread" "$out" 42 0 "$(ss_of "$view" -t "$(socket_inode "$pid" 42)" 2)"
    expect_queue "$what: tcp, peer" "$out" 43 0 0
    local inode
    inode=$(socket_inode "$pid" 44)
    expect_queue "$what: netlink" "$out" 44 0 "$(rmem_of "$view" netlink "$inode")"
    local fd
    for fd in 46 47; do
        inode=$(socket_inode "$pid" "$fd")
        expect_queue "$what: raw, fd $fd" "$out" "$fd" 0 "$(table_rx_queue "$view" raw "$inode")"
    done
    # The holder's own namespace now is a new one: none of these is in it.
    PS_CASES=$((PS_CASES + 1))
    if [[ -n $(rmem_of "$pid" netlink "$(socket_inode "$pid" 44)") ]]; then
        echo "--- $what: the holder's new namespace has the netlink socket"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# Left a namespace of its own, where a child stays.
holder_start pid "${left[@]}" netns-leave:50
child=$(ps -o pid= --ppid "$pid" | tr -d ' ')
out=$(report "$pid")
left_check "left, a child stays" "$pid" "$child" "$out"
# Every handle taken on the way (the namespaces' /proc directories and
# sock_diag sockets) is let go: valgrind sees none open at exit.
if command -v valgrind >/dev/null && ! grep -q __asan_init "$PORTSPACE"; then
    log=$PS_WORK/valgrind.log
    valgrind --leak-check=full --track-fds=yes --error-exitcode=1 --log-file="$log" \
        "$PORTSPACE" -w "$pid" >/dev/null 2>&1 </dev/null
    PS_CASES=$((PS_CASES + 1))
    if (($(grep -c 'Open file descriptor' "$log") != $(grep -c '<inherited from parent>' "$log"))) ||
        ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
        echo "--- left, a child stays: valgrind log"
        cat "$log"
        PS_FAILED=$((PS_FAILED + 1))
    fi
else
    skip_part "the namespaces' handles under valgrind" "no valgrind, or a sanitizer build"
fi

# Left the root namespace, which the tool itself is in.
FDHOLDER=$REAL_FDHOLDER
holder_start pid "${left[@]}" netns-abandon:50
out=$(report "$pid")
left_check "left the tool's namespace" "$pid" "$BASHPID" "$out"

# Left a namespace that only a bind mount under /run/netns holds.
netns=families-$$-$RANDOM
if ip netns add "$netns" 2>/dev/null; then
    trap 'ps_cleanup; ip netns delete "$netns" 2>/dev/null' EXIT
    ip netns exec "$netns" ip link set lo up
    FDHOLDER=$PS_WORK/netns-holder
    cat >"$FDHOLDER" <<WRAPPER
#!/bin/sh
exec ip netns exec "$netns" "$REAL_FDHOLDER" "\$@"
WRAPPER
    chmod +x "$FDHOLDER"
    holder_start pid unix-unread:40,41=100 netlink-unread:44,45=100 netns-abandon:50
    out=$(report "$pid")
    expect_queue "left, a bind mount holds it: unix" "$out" 40 0 100
    rmem=$(ip netns exec "$netns" awk -v ino="$(socket_inode "$pid" 44)" \
        'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
        $col["Inode"] == ino { print $col["Rmem"] }' /proc/self/net/netlink)
    expect_queue "left, a bind mount holds it: netlink" "$out" 44 0 "$rmem"
    FDHOLDER=$REAL_FDHOLDER
else
    skip_part "a namespace held by a bind mount" "ip netns add failed"
fi

# Left a namespace that nothing reaches any more: no view has its sockets.
FDHOLDER=$PS_WORK/isolated-holder
holder_start pid "${left[@]}" netns-abandon:50
out=$(report "$pid")
for fd in 40 41 42 43 44 46 47; do
    expect_unknown "left, nothing reaches it" "$out" "$fd"
done
FDHOLDER=$REAL_FDHOLDER

ps_finish
