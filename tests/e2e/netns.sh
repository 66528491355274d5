#!/usr/bin/env bash
# Wide output where the kernel's own views are needed: epoll registrations
# whose numbers now denote another file (after dup and close, or in a set
# from another process) count toward no descriptor; TCP listeners show their
# backlog and pending connections; UDP over ::1 and UDP-Lite show their
# receive queues; and a target in another network namespace shows its unix
# and TCP queues as in its own. Rows are compared exactly.
# Usage: netns.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source=../fixtures/socket_views.sh
source "$(dirname "$0")/../fixtures/socket_views.sh"
ps_init "$@"

# ss_recv_q PID OPTION INODE: the Recv-Q that ss shows for that socket, run
# inside the target's network namespace.
ss_recv_q() {
    in_net_of "$1" ss -H -a -n -e "$2" |
        awk -v ino="ino:$3" '{ for (i = 1; i <= NF; i++) if ($i == ino) print $2 }'
}

HEADING='    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----'

# 20 holds a pipe registered as 21 that moved to 22, and another pipe took
# 21: neither counts it. 30 and 31 come from another process, registered as
# 5 and 6 there: 5 here is another pipe, 6 is nothing. 40 is an eventfd of
# count 26 (0x1a in fdinfo) that 41 watches.
# UDP-Lite only where the kernel still has it (gone from 6.x kernels).
udplite=(udplite-unread:62,63=10)
if why=$(kernel_lacks_socket AF_INET SOCK_DGRAM IPPROTO_UDPLITE); then
    udplite=()
    skip_part "UDP-Lite's receive queue" "$why"
fi
holder_start pid epoll-stale:20,21,22 pipe-r:5 epoll-passed:30=5 epoll-passed:31=6 \
    eventfd:40=26 epoll:41=40 tcp-listen:50,51,52=7 tcp6-listen:55,56=3 \
    udp6-unread:60,61=10 "${udplite[@]}"
PS_SUBST_PID=$pid
PS_SUBST_HEADING=$HEADING
PS_SUBST_UDP6=$(ss_recv_q "$pid" -u "$(socket_inode "$pid" 60)")
# A datagram's queue is its buffer's size in bytes, more than its 10 bytes.
if ! ((PS_SUBST_UDP6 > 10)); then
    echo "FAIL no queued datagram seen by ss ($PS_SUBST_UDP6)"
    exit 1
fi
# Each figure fills its eight-column field.
printf -v PS_SUBST_UDP6 '%8s' "$PS_SUBST_UDP6"
PS_SUBST_UDPLITE_ROWS=
if ((${#udplite[@]} > 0)); then
    udplite_queue=$(table_rx_queue "$pid" udplite "$(socket_inode "$pid" 62)")
    if ! ((udplite_queue > 10)); then
        echo "FAIL no queued datagram seen in /proc/$pid/net/udplite ($udplite_queue)"
        exit 1
    fi
    # Each row with the newline before it, behind the row of 0x3d.
    printf -v PS_SUBST_UDPLITE_ROWS '\n%s\n%s' \
        "$(printf '    0x3e        1        1                                --S        0        0        0 %8s        0        0' "$udplite_queue")" \
        '    0x3f        1        1                                --S        0        0        0        0        0        0'
fi
want=$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

@HEADING@
       0                 1                                ---        0        0      ???      ???        0        0
     0x5                 1                                ---        0        0      ???      ???        0        0
    0x14                                   1                      0x15 
    0x15                 1                                ---        0        0      ???      ???        0        0
    0x16                 1                                ---        0        0      ???      ???        0        0
    0x1e                                   1                       0x5 
    0x1f                                   1                       0x6 
    0x28        1        1                                --S        0        0        0       26        0        1
    0x29                                   1                      0x28 
    0x32        1        1                                --S        0        0        7        2        0        0
    0x33        1        1                                --S        0        0        0        0        0        0
    0x34        1        1                                --S        0        0        0        0        0        0
    0x37        1        1                                --S        0        0        3        1        0        0
    0x38        1        1                                --S        0        0        0        0        0        0
    0x3c        1        1                                --S        0        0        0 @UDP6@        0        0
    0x3d        1        1                                --S        0        0        0        0        0        0@UDPLITE_ROWS@
GOLDEN
)
check "registrations by inode, listeners, datagram queues" 0 "$want" /dev/null -- \
    "$PORTSPACE" -w "$pid"

# A target in a network namespace of its own, with its loopback up: unix and
# TCP queues as in the tool's namespace, read there.
if ! holder_in_new_netns; then
    skip_part "another network namespace" "unshare -n is not permitted here"
    ps_finish
    exit
fi
holder_start pid unix-listen:80=5 unix-unread:92,93=100 tcp-listen:50,51,52=7 \
    tcp-unread:90,91=100 udp6-unread:60,61=10
FDHOLDER=$REAL_FDHOLDER
if [[ $(readlink "/proc/$pid/ns/net") == $(readlink /proc/self/ns/net) ]]; then
    echo "FAIL the holder shares the test's network namespace"
    exit 1
fi
PS_SUBST_PID=$pid
PS_SUBST_UDP6=$(ss_recv_q "$pid" -u "$(socket_inode "$pid" 60)")
printf -v PS_SUBST_UDP6 '%8s' "$PS_SUBST_UDP6"
want=$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

@HEADING@
       0                 1                                ---        0        0      ???      ???        0        0
    0x32        1        1                                --S        0        0        7        2        0        0
    0x33        1        1                                --S        0        0        0        0        0        0
    0x34        1        1                                --S        0        0        0        0        0        0
    0x3c        1        1                                --S        0        0        0 @UDP6@        0        0
    0x3d        1        1                                --S        0        0        0        0        0        0
    0x50        1        1                                --S        0        0        5        0        0        0
    0x5a        1        1                                --S        0        0        0      100        0        0
    0x5b        1        1                                --S        0        0        0        0        0        0
    0x5c        1        1                                --S        0        0        0      100        0        0
    0x5d        1        1                                --S        0        0        0        0        0        0
GOLDEN
)
check "another network namespace" 0 "$want" /dev/null -- "$PORTSPACE" -w "$pid"

ps_finish
