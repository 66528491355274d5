#!/usr/bin/env bash
# The tool against the kernel's other views: on fdholder targets and on real
# programs (a shell pipeline, a bash coprocess) every row's name and rights,
# and in wide output each receive right's port-set count and eventfd
# counter, agree with what lsfd and /proc/PID/fdinfo say of the same
# descriptors. The real programs' rows are also compared exactly; their
# descriptor numbers and pipes vary by run and are checked here.
# Usage: peers.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source=holder.sh
source "$(dirname "$0")/holder.sh"

if ! command -v lsfd >/dev/null; then
    skip_test "lsfd is not installed (util-linux-extra)"
fi
ps_init "$@"
# The programs started here end with the script, whatever way it ends.
programs=()
trap 'kill "${programs[@]}" 2>/dev/null; ps_cleanup' EXIT

# The terminal drivers' device ranges as "major first last" lines.
tty_ranges=$(awk '{ n = split($4, m, "-"); print $3, m[1], (n > 1 ? m[2] : m[1]) }' \
    /proc/tty/drivers)

is_terminal() { # MAJOR MINOR
    local major first last
    while read -r major first last; do
        if (($1 == major && $2 >= first && $2 <= last)); then
            return 0
        fi
    done <<<"$tty_ranges"
    return 1
}

# peer_rows PID: "NAME SEND RECEIVE PORTSET" for each descriptor that carries
# messages, from lsfd's type, mode and device and fdinfo's flags; a mode on
# which the two disagree is reported.
peer_rows() {
    local pid=$1 assoc mode type majmin name flags access rights send receive portset
    while read -r assoc mode type majmin name; do
        [[ $assoc =~ ^[0-9]+$ ]] || continue
        flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$pid/fdinfo/$assoc" 2>/dev/null) ||
            continue
        [[ -n $flags ]] || continue
        access=$((8#$flags & 3))
        case $access in 0) access=r-- ;; 1) access=-w- ;; *) access=rw- ;; esac
        if [[ $access != "$mode" ]]; then
            echo "mode of $pid/$assoc: lsfd $mode, fdinfo $access" >&2
        fi
        case $mode in r--) rights="0 1" ;; -w-) rights="1 0" ;; *) rights="1 1" ;; esac
        case $type-$name in
        FIFO-*) ;;
        SOCK-*) rights="1 1" ;;
        CHR-*)
            is_terminal "${majmin%%:*}" "${majmin##*:}" || continue ;;
        REG-*)
            [[ $(stat -L -f -c %t "/proc/$pid/fd/$assoc" 2>/dev/null) == 19800202 ]] ||
                continue ;;
        *-anon_inode:\[eventfd\]) rights="1 1" ;;
        *-anon_inode:\[eventpoll\]) rights="0 0 1" ;;
        *-anon_inode:\[signalfd\] | *-anon_inode:\[timerfd\] | *-anon_inode:inotify | \
            *-anon_inode:\[fanotify\] | *-anon_inode:\[pidfd\] | *-pidfd:*) rights="0 1" ;;
        *) continue ;;
        esac
        read -r send receive portset <<<"$rights"
        echo "$assoc $send $receive ${portset:-0}"
    done < <(lsfd -p "$pid" -n -r -o ASSOC,MODE,TYPE,MAJ:MIN,NAME)
}

# tool_rows PID: the same from the plain table, read by its columns.
tool_rows() {
    "$PORTSPACE" "$1" | awk 'NR > 4 {
        name = $1
        send = substr($0, 10, 9) + 0; receive = substr($0, 19, 9) + 0
        portset = substr($0, 37, 9) + 0
        print name, send, receive, portset }' | while read -r name send receive portset; do
        echo "$((name)) $send $receive $portset"
    done
}

# wide_peer PID: "NAME PSET MSGCOUNT" for every receive right, from fdinfo:
# how many of the process's epoll sets have a tfd line for it, and an
# eventfd's counter; "-" for a count that fdinfo does not show.
wide_peer() {
    local pid=$1 name send receive portset sets count
    while read -r name send receive portset; do
        ((receive)) || continue
        sets=$(grep -l "^tfd: *$name " "/proc/$pid/fdinfo/"* 2>/dev/null | wc -l)
        count=$(sed -n 's/^eventfd-count: *//p' "/proc/$pid/fdinfo/$name")
        if [[ -n $count ]]; then
            echo "$name $sets $((16#$count))"
        else
            echo "$name $sets -"
        fi
    done < <(peer_rows "$pid")
}

# wide_tool PID PEER: the same from the wide table, its count left out
# where the peer has none.
wide_tool() {
    "$PORTSPACE" -w "$1" | awk 'NR > 4 && length($0) >= 115 && substr($0, 19, 9) + 0 == 1 {
        print $1, substr($0, 108, 8) + 0, substr($0, 90, 8) + 0 }' |
        while read -r name pset msgcount; do
            if grep -q "^$((name)) .* -$" <<<"$2"; then
                msgcount=-
            fi
            echo "$((name)) $pset $msgcount"
        done
}

# compare_with_peers WHAT PID
compare_with_peers() {
    local what=$1 pid=$2 peer tool mismatch
    PS_CASES=$((PS_CASES + 1))
    peer=$(peer_rows "$pid" 2>"$PS_WORK/modes" | sort -n)
    tool=$(tool_rows "$pid")
    mismatch=$(cat "$PS_WORK/modes")
    if [[ $peer != "$tool" || -n $mismatch ]]; then
        echo "FAIL $what: rights differ from lsfd/fdinfo $mismatch"
        diff <(echo "$peer") <(echo "$tool") | sed 's/^/    /'
        PS_FAILED=$((PS_FAILED + 1))
        return
    fi
    peer=$(wide_peer "$pid" | sort -n)
    tool=$(wide_tool "$pid" "$peer")
    if [[ $peer != "$tool" ]]; then
        echo "FAIL $what: pset or eventfd count differs from fdinfo"
        diff <(echo "$peer") <(echo "$tool") | sed 's/^/    /'
        PS_FAILED=$((PS_FAILED + 1))
        return
    fi
    echo "ok   $what: $(grep -c . <<<"$(tool_rows "$pid")") names, $(grep -c . <<<"$tool") receive rights agree with lsfd and fdinfo"
}

# child_named PPID COMM: the pid of that child, waiting for it to appear.
child_named() {
    local stat pid comm ppid
    for _ in $(seq 100); do
        for stat in /proc/[0-9]*/stat; do
            read -r pid comm _ ppid _ 2>/dev/null <"$stat" || continue
            if [[ $ppid == "$1" && $comm == "($2)" ]]; then
                echo "$pid"
                return 0
            fi
        done
        sleep 0.05
    done
    return 1
}

# True when a command name contains one of the pids: that target would
# resolve by name (or be ambiguous) instead of by number. The machine's other
# processes, tests running beside this one among them, come and go.
some_name_contains_a_pid() {
    local pid
    for pid in "$@"; do
        some_command_contains "$pid" && return 0
    done
    return 1
}

# Fixture targets: every kind the holder makes, and queues and a pty.
e2e_holder_start holder "ps$(random_letters)"
compare_with_peers "fdholder, every kind" "$holder"
holder_start queues mqueue-r:10=3 mqueue-w:11=2 mqueue-rw:12=5 pts:20,21
compare_with_peers "fdholder, queues and a pty" "$queues"

# A shell pipeline: sleep writes into the pipe that cat reads; cat writes
# into a FIFO of the test's.
mkfifo "$PS_WORK/programs.fifo"
exec {keep}<>"$PS_WORK/programs.fifo"
for attempt in 1 2 3 4 5; do
    (close_extra_fds; exec sh -c 'sleep 300 | cat') </dev/null >"$PS_WORK/programs.fifo" 2>/dev/null &
    shell=$!
    programs+=("$shell")
    sleeper=$(child_named "$shell" sleep)
    reader=$(child_named "$shell" cat)
    programs+=("$sleeper" "$reader")
    if [[ -z $sleeper || -z $reader ]]; then
        echo "FAIL set-up: the pipeline's sleep and cat never appeared"
        exit 1
    fi
    if ! some_name_contains_a_pid "$shell" "$sleeper" "$reader"; then
        break
    fi
    kill "$shell" "$sleeper" "$reader" 2>/dev/null
    wait "$shell" 2>/dev/null
    if ((attempt == 5)); then
        echo "FAIL set-up: every pipeline had a pid that a command name contains"
        exit 1
    fi
done
PS_CASES=$((PS_CASES + 1))
write_end=$(readlink "/proc/$sleeper/fd/1")
read_end=$(readlink "/proc/$reader/fd/0")
if [[ $write_end == pipe:* && $write_end == "$read_end" ]]; then
    echo "ok   pipeline: sleep's 1 and cat's 0 are one pipe ($write_end)"
else
    echo "FAIL pipeline: sleep's 1 is $write_end, cat's 0 is $read_end"
    PS_FAILED=$((PS_FAILED + 1))
fi
for target in "sh $shell" "sleep $sleeper" "cat $reader"; do
    compare_with_peers "pipeline, ${target% *}" "${target#* }"
done
heading='    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----'
check "pipeline, sleep exact" 0 "$(golden "Mach ports for '$sleeper' ($sleeper):

$heading
     0x1        1                                         
")" /dev/null -- "$PORTSPACE" -w "$sleeper"
# cat's read end has its writer in another process: no S.
check "pipeline, cat exact" 0 "$(golden "Mach ports for '$reader' ($reader):

$heading
       0                 1                                ---        0        0      ???      ???        0        0
     0x1        1                                         
")" /dev/null -- "$PORTSPACE" -w "$reader"
check "pipeline, sh exact" 0 "$(golden "Mach ports for '$shell' ($shell):

$heading
     0x1        1                                         
")" /dev/null -- "$PORTSPACE" -w "$shell"

# A bash coprocess: bash holds the read end of cat's output and the write
# end of its input, at numbers bash chooses and reports.
for attempt in 1 2 3 4 5; do
    (close_extra_fds; exec bash -c 'coproc cat; echo "${COPROC[0]} ${COPROC[1]} $COPROC_PID"; wait') \
        </dev/null >"$PS_WORK/programs.fifo" 2>/dev/null &
    coshell=$!
    programs+=("$coshell")
    read -r from to copid <&"$keep"
    programs+=("$copid")
    if ! some_name_contains_a_pid "$coshell" "$copid"; then
        break
    fi
    kill "$coshell" "$copid" 2>/dev/null
    wait "$coshell" 2>/dev/null
    if ((attempt == 5)); then
        echo "FAIL set-up: every coprocess had a pid that a command name contains"
        exit 1
    fi
done
compare_with_peers "coprocess, bash" "$coshell"
compare_with_peers "coprocess, cat" "$copid"
# Rows in ascending order of the numbers bash chose.
coproc_rows=$(
    printf '%8s        1                                         \n' 0x1
    for fd in $(printf '%s\n' "$from" "$to" | sort -n); do
        if ((fd == to)); then
            printf '%8s        1                                         \n' "$(printf '%#x' "$fd")"
        else
            printf '%8s                 1                                ---%9s%9s%9s%9s%9s%9s\n' \
                "$(printf '%#x' "$fd")" 0 0 ??? ??? 0 0
        fi
    done
)
check "coprocess, bash exact" 0 "$(golden "Mach ports for '$coshell' ($coshell):

$heading
$coproc_rows
")" /dev/null -- "$PORTSPACE" -w "$coshell"

ps_finish
