#!/usr/bin/env bash
# Wide output on a real process: receive status (send rights of the same
# object, eventfd count, queued bytes, backlog, epoll membership) and port
# set members six to a line. Every receive right's row ends in column 115,
# a member line with six members in 116, and rows of send rights alone are
# the 58-character base row.
# Usage: wide.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=holder.sh
source "$(dirname "$0")/holder.sh"
ps_init "$@"

name="ps$(random_letters)"
e2e_holder_start pid "$name"

# 20 has its pipe's write end (21) in the process, 10 and 0 do not; the
# copies 100-105 are in four sets, 106 in three, 107-111 in two, 112 in one,
# and 50 in none: sets count descriptors, not the file they share.
PS_SUBST_PID=$pid
template=$(golden <<'GOLDEN'
Mach ports for '@TARGET@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
     0xa                 1                                ---        0        0      ???      ???        0        0
     0xb        1                                         
    0x14                 1                                --S        0        0      ???      ???        0        0
    0x15        1                                         
    0x1e        1        1                                --S        0        0        0        0        0        0
    0x1f        1        1                                --S        0        0        0        0        0        0
    0x28                 1                                ---        0        0      ???      ???        0        0
    0x29        1                                         
    0x2a        1        1                                --S        0        0      ???      ???        0        0
    0x32        1        1                                --S        0        0        0        3        0        0
    0x3c                                   1                  
    0x3d                                   1                      0x64     0x65     0x66     0x67     0x68     0x69 
    0x3e                                   1                      0x64     0x65     0x66     0x67     0x68     0x69 
                                                                  0x6a 
    0x3f                                   1                      0x64     0x65     0x66     0x67     0x68     0x69 
                                                                  0x6a     0x6b     0x6c     0x6d     0x6e     0x6f 
    0x40                                   1                      0x64     0x65     0x66     0x67     0x68     0x69 
                                                                  0x6a     0x6b     0x6c     0x6d     0x6e     0x6f 
                                                                  0x70 
    0x50        1        1                                --S        0        0        5        0        0        0
    0x5a        1        1                                --S        0        0        0      100        0        0
    0x5b        1        1                                --S        0        0        0        0        0        0
    0x5c        1        1                                --S        0        0        0      100        0        0
    0x5d        1        1                                --S        0        0        0        0        0        0
    0x5f        1        1                                --S        0        0      ???      ???        0        0
    0x64        1        1                                --S        0        0        0        3        0        4
    0x65        1        1                                --S        0        0        0        3        0        4
    0x66        1        1                                --S        0        0        0        3        0        4
    0x67        1        1                                --S        0        0        0        3        0        4
    0x68        1        1                                --S        0        0        0        3        0        4
    0x69        1        1                                --S        0        0        0        3        0        4
    0x6a        1        1                                --S        0        0        0        3        0        3
    0x6b        1        1                                --S        0        0        0        3        0        2
    0x6c        1        1                                --S        0        0        0        3        0        2
    0x6d        1        1                                --S        0        0        0        3        0        2
    0x6e        1        1                                --S        0        0        0        3        0        2
    0x6f        1        1                                --S        0        0        0        3        0        2
    0x70        1        1                                --S        0        0        0        3        0        1
GOLDEN
)
# The second report sees the same counts and queued bytes: reporting reads
# nothing from the target's descriptors.
for by in name pid; do
    PS_SUBST_TARGET=${!by}
    check "wide, by $by" 0 "$(golden <"$template")" /dev/null -- "$PORTSPACE" -w "${!by}"
done

ps_finish
