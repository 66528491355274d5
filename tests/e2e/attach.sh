#!/usr/bin/env bash
# Attaching as the kernel allows it: a process whose descriptor table the
# kernel lists but whose links it refuses to show (seen by root of a new
# user namespace) is not attached; a process whose main thread has exited
# while another runs is read through that thread.
# Usage: attach.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
ps_init "$@"

# shellcheck disable=SC2054 # commas belong to the requests
requests=(pipe:10,11 eventfd:12=26 socketpair:13,14)
table='    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0xa                 1                                
     0xb        1                                         
     0xc        1        1                                
     0xd        1        1                                
     0xe        1        1                                
'
wide='    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
     0xa                 1                                --S        0        0      ???      ???        0        0
     0xb        1                                         
     0xc        1        1                                --S        0        0        0       26        0        0
     0xd        1        1                                --S        0        0        0        0        0        0
     0xe        1        1                                --S        0        0        0        0        0        0
'

# Root of a new user namespace is the owner of a root process's /proc/PID/fd
# and lists it, but has no CAP_SYS_PTRACE over the parent namespace, so the
# kernel refuses every link (EACCES): for a non-dumpable process as for a
# dumpable one.
holder_start dumpable "${requests[@]}"
holder_start hidden --no-dump "${requests[@]}"
if unshare -U -r true 2>/dev/null; then
    for target in "$hidden" "$dumpable"; do
        check "user namespace, $([[ $target == "$hidden" ]] && echo non-)dumpable target" 1 \
            "$(golden "Mach ports for '+$target' ($target):

")" "$(golden "portspace: Could not attach to process $target (0x000005).
portspace: Failed with error 5.
")" -- unshare -U -r "$PORTSPACE" "+$target"
    done
    # The refusal stops the run: a target after it is not reported.
    check "refusal stops the run" 1 \
        "$(golden "Mach ports for '$hidden' ($hidden):

")" "$(golden "portspace: Could not attach to process $hidden (0x000005).
portspace: Failed with error 5.
")" -- unshare -U -r "$PORTSPACE" "$hidden" "$dumpable"
else
    skip_part "root of a new user namespace" "unshare -U -r is refused here"
fi
# Without the user namespace root reads both; their owner reads only the
# dumpable one, since a non-dumpable process's table belongs to root.
reader=owner
(($(id -u) == 0)) && reader=root
if [[ $reader == root ]]; then
    check "root, non-dumpable target" 0 "$(golden "Mach ports for '$hidden' ($hidden):

$table")" /dev/null -- "$PORTSPACE" "$hidden"
else
    check "owner, non-dumpable target" 1 "$(golden "Mach ports for '$hidden' ($hidden):

")" "$(golden "portspace: Could not attach to process $hidden (0x000005).
portspace: Failed with error 5.
")" -- "$PORTSPACE" "$hidden"
fi
check "$reader, dumpable target" 0 \
    "$(golden "Mach ports for '$dumpable' ($dumpable):

$table")" /dev/null -- "$PORTSPACE" "$dumpable"

# The leader's table is empty once it is a zombie; the other thread's is
# not. Its fdinfo gives the eventfd's count, its net tables and network
# namespace the sockets' queues.
table+='     0xf        1        1                                
    0x10        1        1                                
    0x11        1        1                                
    0x12        1        1                                
'
wide+='     0xf        1        1                                --S        0        0        0      100        0        0
    0x10        1        1                                --S        0        0        0        0        0        0
    0x11        1        1                                --S        0        0        0       50        0        0
    0x12        1        1                                --S        0        0        0        0        0        0
'
holder_start leaderless --leader-exits "${requests[@]}" unix-unread:15,16=100 tcp-unread:17,18=50
threads=$(ls "/proc/$leaderless/task")
thread=$(grep -vx "$leaderless" <<<"$threads")
state=$(sed 's/.*) \(.\).*/\1/' "/proc/$leaderless/stat")
leader_fds=$(ls "/proc/$leaderless/fd" 2>/dev/null) # refused to a non-root owner
if [[ $state != Z || -n $leader_fds || $(wc -l <<<"$thread") != 1 ]]; then
    echo "FAIL set-up: leader state $state, leader fds '$leader_fds', threads $threads"
    exit 1
fi
# The names the kernel shows in the live thread's table, less standard
# output (/dev/null) and error (a regular file): exactly the table's names.
# shellcheck disable=SC2012 # ls -l is the view compared with
shown=$(ls -l "/proc/$leaderless/task/$thread/fd" |
    awk 'NR > 1 && $NF != "/dev/null" && $9 != 2 { print $9 }' | sort -n | tr '\n' ' ')
listed=""
while read -r name _; do
    [[ -n $name ]] && listed+="$((name)) "
done < <(tail -n +3 <<<"$table")
PS_CASES=$((PS_CASES + 1))
if [[ $shown == "$listed" ]]; then
    echo "ok   leader exited: names are the live thread's descriptors ($shown)"
else
    echo "FAIL leader exited: thread $thread shows '$shown', the table lists '$listed'"
    PS_FAILED=$((PS_FAILED + 1))
fi
check "leader exited" 0 "$(golden "Mach ports for '$leaderless' ($leaderless):

$table")" /dev/null -- "$PORTSPACE" "$leaderless"
check "leader exited, wide" 0 "$(golden "Mach ports for '$leaderless' ($leaderless):

$wide")" /dev/null -- "$PORTSPACE" -w "$leaderless"

ps_finish
