#!/usr/bin/env bash
# Message queues and terminals as the kernel knows them, not by path: the
# holder runs in a mount namespace of its own with no mqueue mount and a new
# devpts instance in a private directory. Queues are found by file system
# type and show their limit and waiting messages; the pty of that instance
# is found by device number.
# Usage: devices.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

if ! unshare -m true 2>/dev/null; then
    skip_test "unshare -m is refused here: no private mount namespace"
fi
ps_init "$@"

# The holder in a new mount namespace, no mqueue mount in it, a devpts
# instance at PTS_DIR.
holder_in_private_mounts

holder_start pid mqueue-r:10=3 mqueue-w:11=2 mqueue-rw:12=5 mqueue-rw:13=0 pts:20,21

# What the kernel says of the set-up, so that the rows below prove the point.
setup_ok=1
if grep -q ' - mqueue ' "/proc/$pid/mountinfo"; then
    echo "FAIL set-up: the holder's namespace has an mqueue mount"
    setup_ok=0
fi
for fd in 20 21; do
    link=$(readlink "/proc/$pid/fd/$fd")
    if [[ $link != "$PTS_DIR"/* ]]; then
        echo "FAIL set-up: descriptor $fd is $link, not in the new devpts instance"
        setup_ok=0
    fi
done
((setup_ok)) || exit 1

# 10 read-only, 11 write-only, 12 and 13 both: rights by access mode. Limit 8
# each; 3, 2, 5 and 0 messages, counted as the queue has them.
PS_SUBST_PID=$pid
check "plain rows" 0 "$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0xa                 1                                
     0xb        1                                         
     0xc        1        1                                
     0xd        1        1                                
    0x14        1        1                                
    0x15        1        1                                
GOLDEN
)" /dev/null -- "$PORTSPACE" "$pid"
check "wide rows" 0 "$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
     0xa                 1                                ---        0        0        8        3        0        0
     0xb        1                                         
     0xc        1        1                                --S        0        0        8        5        0        0
     0xd        1        1                                --S        0        0        8        0        0        0
    0x14        1        1                                --S        0        0      ???      ???        0        0
    0x15        1        1                                --S        0        0      ???      ???        0        0
GOLDEN
)" /dev/null -- "$PORTSPACE" -w "$pid"

# Asking the queues' attributes took no message.
PS_CASES=$((PS_CASES + 1))
queued=$(for fd in 10 11 12 13; do
    printf '%s ' "$(sed -n 's/^QSIZE:\([0-9]*\).*/\1/p' "/proc/$pid/fd/$fd" 2>/dev/null)"
done)
if [[ $queued == "21 14 35 0 " ]]; then
    echo "ok   queues keep their messages (bytes $queued)"
else
    echo "FAIL queues keep their messages: bytes $queued, expected 21 14 35 0"
    PS_FAILED=$((PS_FAILED + 1))
fi

# A queue that its reader may not open anew (mode 0, owner nobody): as
# nobody its limit and count are unknown, "???"; root bypasses the mode.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
FDHOLDER=$PS_WORK/as-nobody
# shellcheck disable=SC2016 # expanded by the wrapper
printf '#!/usr/bin/env bash\nexec %s "$PS_REAL_FDHOLDER" "$@"\n' "${as_nobody[*]}" >"$FDHOLDER"
chmod +x "$FDHOLDER"
holder_start sealed mqueue-sealed:10=3 mqueue-r:11=2
PS_SUBST_PID=$sealed
for who in nobody root; do
    if [[ $who == nobody ]]; then
        runner=("${as_nobody[@]}")
        sealed_row='     0xa                 1                                ???      ???      ???      ???      ???      ???      ???'
    else
        runner=()
        sealed_row='     0xa                 1                                ---        0        0        8        3        0        0'
    fi
    check "queue of mode 0, seen by $who" 0 "$(golden "Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
$sealed_row
     0xb                 1                                ---        0        0        8        2        0        0
")" /dev/null -- "${runner[@]}" "$PORTSPACE" -w "$sealed"
done

ps_finish
