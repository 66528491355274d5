#!/usr/bin/env bash
# io_uring and userfaultfd descriptors of a real process, whose queues the
# holder fills: a ring with completions waiting and a userfaultfd with a
# fault pending, each with a copy, both watched by one epoll set. Plain, -w,
# -e and -j show them as receive rights whose msgcount and qlimit are what
# the target's fdinfo says (CqTail - CqHead and CqMask + 1; pending:), and
# -e names the copy as the other end. In a PID namespace of its own, so
# that -e sees only this test's processes.
# Usage: queued_kinds.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/queued_kinds.sh" "$@"

source "$here/../fixtures/harness.sh"
ps_init "$@"

# The kinds this kernel lets the test make; the others are left out.
requests=() members=()
if "$FDHOLDER" io_uring:3=0 </dev/null >/dev/null 2>&1; then
    requests+=(io_uring:10=3 dup:11=10)
    members+=(10)
else
    skip_part io_uring "the kernel does not let this process set up a ring"
fi
if "$FDHOLDER" userfaultfd:3=0 </dev/null >/dev/null 2>&1; then
    requests+=(userfaultfd:20=1 dup:21=20)
    members+=(20)
else
    skip_part userfaultfd "the kernel does not let this process make one"
fi
((${#members[@]} > 0)) || skip_test "neither io_uring nor userfaultfd can be made here"
IFS=, eval 'watched="${members[*]}"'
name="ps$(random_letters)"
holder_start pid --name "$name" "${requests[@]}" "epoll:30=$watched"

# field FD KEY: the value after KEY in the target's fdinfo of FD.
field() {
    local key value
    while read -r key value; do
        [[ $key == "$2" ]] && { echo "$((value))"; return; }
    done <"/proc/$pid/fdinfo/$1"
    echo "no $2 in the fdinfo of $1" >&2
}

# Plain and -w rows, and what -e and -j must show, kind by kind.
plain="" wide="" ends=() json=()
# The 57 characters of the base row (the plain table adds one blank).
row() { printf '%8s %8s %8s %8s %8s %8s %3s' "$@"; }
if [[ " ${members[*]} " == *" 10 "* ]]; then
    waiting=$(($(field 10 CqTail:) - $(field 10 CqHead:)))
    slots=$(($(field 10 CqMask:) + 1))
    # The holder's request: what the kernel shows must be it.
    ((waiting == 3 && slots == 16)) || echo "FAIL set-up: ring shows $waiting of $slots"
    for fd in 10 11; do
        pset=$((fd == 10))
        plain+="$(row "$(printf '0x%x' "$fd")" "" 1 "" "" "" "") "$'\n'
        wide+="$(row "$(printf '0x%x' "$fd")" "" 1 "" "" "" "")$(printf ' ---%9s%9s%9s%9s%9s%9s' 0 0 "$slots" "$waiting" 0 "$pset")"$'\n'
        json+=("\"name\":$fd,.*\"receive\":1,.*\"qlimit\":$slots,\"msgcount\":$waiting,\"sorights\":0,\"pset\":$pset}")
    done
    ends+=("0xa io_uring -> $pid ($name) 0xb" "0xb io_uring -> $pid ($name) 0xa")
fi
if [[ " ${members[*]} " == *" 20 "* ]]; then
    pending=$(field 20 pending:)
    ((pending == 1)) || echo "FAIL set-up: userfaultfd shows $pending pending"
    for fd in 20 21; do
        pset=$((fd == 20))
        plain+="$(row "$(printf '0x%x' "$fd")" "" 1 "" "" "" "") "$'\n'
        wide+="$(row "$(printf '0x%x' "$fd")" "" 1 "" "" "" "")$(printf ' ---%9s%9s%9s%9s%9s%9s' 0 0 0 "$pending" 0 "$pset")"$'\n'
        json+=("\"name\":$fd,.*\"receive\":1,.*\"qlimit\":0,\"msgcount\":$pending,\"sorights\":0,\"pset\":$pset}")
    done
    ends+=("0x14 userfaultfd -> $pid ($name) 0x15" "0x15 userfaultfd -> $pid ($name) 0x14")
fi

PS_SUBST_PID=$pid
PS_SUBST_NAME=$name
PS_SUBST_PLAIN=$plain
PS_SUBST_WIDE=${wide%$'\n'}
check "plain" 0 "$(golden <<'GOLDEN'
Mach ports for '@NAME@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
@PLAIN@    0x1e                                   1              
GOLDEN
)" /dev/null -- "$PORTSPACE" "$name"

# The set lists its members by file; two files come in no order a test can know.
out=$("$PORTSPACE" -w "$pid" 2>&1)
set_line=$(grep '^    0x1e ' <<<"$out")
got_members=$(tr -s ' ' '\n' <<<"${set_line:60}" | grep . | sort | tr '\n' ' ')
want_members=$(printf '0x%x\n' "${members[@]}" | sort | tr '\n' ' ')
PS_CASES=$((PS_CASES + 1))
if [[ $got_members == "$want_members" ]]; then
    echo "ok   -w set members"
else
    echo "FAIL -w set members: '$got_members', expected '$want_members'"
    PS_FAILED=$((PS_FAILED + 1))
fi
check "-w" 0 "$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
@WIDE@
GOLDEN
)" /dev/null -- bash -c "\"\$0\" -w $pid | grep -v '^    0x1e '" "$PORTSPACE"

# -e: the other end of each is its copy, and nothing else.
out=$("$PORTSPACE" -e "$pid" 2>&1)
for want in "${ends[@]}"; do
    row_name=${want%% *}
    line=$(grep -E "^ +$row_name " <<<"$out")
    PS_CASES=$((PS_CASES + 1))
    if [[ ${line:60} == "${want#* }" ]]; then
        echo "ok   -e $row_name"
    else
        echo "FAIL -e $row_name: '${line:60}', expected '${want#* }'"
        PS_FAILED=$((PS_FAILED + 1))
    fi
done

out=$("$PORTSPACE" -j "$pid" 2>&1)
for want in "${json[@]}"; do
    PS_CASES=$((PS_CASES + 1))
    if grep -qE "^\{$want" <<<"$out"; then
        echo "ok   -j ${want%%,*}"
    else
        echo "FAIL -j: no row matches $want"
        PS_FAILED=$((PS_FAILED + 1))
    fi
done

ps_finish
