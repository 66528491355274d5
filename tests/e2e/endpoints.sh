#!/usr/bin/env bash
# -e on real processes, in a PID namespace of the test's own so that the scan
# of every process sees only them: endpair's parent and child share one
# channel of every kind, and every row of those channels must name exactly
# the other end (each holder once, nothing else, sorted by pid and then
# name), with the identity of its kind. TCP connections on the same
# addresses and ports in two network namespaces name only their own
# namespace's ends. The ends are also checked against ss -p (socket owners and peers) and
# against the test's own scan of /proc (pipes, FIFOs, queues by device and
# inode and access mode; eventfds by eventfd-id). A run as user nobody shows
# the unreadable count where a holder cannot be read, never a false "no end".
# Usage: endpoints.sh PORTSPACE ENDPAIR
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
set -uo pipefail

PORTSPACE=$1
ENDPAIR=$2
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/portspace-ends.XXXXXX")
chmod 755 "$WORK"
# shellcheck source-path=SCRIPTDIR source=../fixtures/cases.sh
source "$(dirname "$0")/../fixtures/cases.sh"
programs=()
trap 'exec {hold}>&- 2>/dev/null; kill "${programs[@]}" 2>/dev/null; wait; rm -rf "$WORK"' EXIT

# shellcheck source-path=SCRIPTDIR source=../fixtures/endpair_start.sh
source "$(dirname "$0")/../fixtures/endpair_start.sh"
endpair_start "$WORK" "$WORK"

# row_of PID NAME [RUNNER...]: what -e writes behind the 58-character base
# row of NAME (its two blanks left out).
row_of() {
    local p=$1 want=$2
    shift 2
    "$@" "$PORTSPACE" -e "$p" 2>&1 | row_tail "$want"
}
# printed_ends ROW-TAIL: "PID NAME" of each end as printed, names in decimal.
printed_ends() {
    local p name
    grep -oE '[0-9]+ \([^)]*\) (0x[0-9a-f]+|0)' <<<"$1" | while read -r p _ name; do
        echo "$p $((name))"
    done
}
# ends_in ROW-TAIL: the same, sorted.
ends_in() {
    printed_ends "$1" | sort -n
}

# Expected ends of every (role, fd) of the pairs.
endpair_expected "$WORK"

# kind | identity pattern (extended regex, anchored at the start)
identity_pattern() {
    case $1 in
    pipe) echo '^pipe:\[[0-9]+\]' ;;
    fifo) echo "^fifo $WORK/endpair.fifo" ;;
    socketpair | netns | unix) echo '^unix stream connected' ;;
    unix-waiting) echo "^unix stream (listening local $WORK/endpair.sock( |$)|connected)" ;;
    tcp) echo '^tcp established local 127\.0\.0\.1:[0-9]+ remote 127\.0\.0\.1:[0-9]+' ;;
    tcp-waiting) echo '^tcp (listening local 127\.0\.0\.1:[0-9]+ ->|established local 127\.0\.0\.1:[0-9]+ remote 127\.0\.0\.1:[0-9]+ ->)' ;;
    tcp6-waiting) echo '^tcp6 (listening local \[::1\]:[0-9]+ ->|established local \[::1\]:[0-9]+ remote \[::1\]:[0-9]+ ->)' ;;
    netns-tcp) echo '^tcp established local 127\.0\.0\.1:743[12] remote 127\.0\.0\.1:743[12] ->' ;;
    tcp6) echo '^tcp6 established local \[::1\]:[0-9]+ remote \[::1\]:[0-9]+' ;;
    udp) echo '^udp connected local 127\.0\.0\.1:[0-9]+ remote 127\.0\.0\.1:[0-9]+' ;;
    udp6) echo '^udp6 connected local \[::1\]:[0-9]+ remote \[::1\]:[0-9]+' ;;
    eventfd) echo '^eventfd' ;;
    epoll) echo '^epoll' ;;
    mqueue) echo '^mqueue /endpair\.' ;;
    pty) echo '^terminal /dev/(ptmx master of pts [0-9]+|pts/[0-9]+)' ;;
    esac
}

# An ordinary user runs this in a user namespace of its own: the tool may
# enter a network namespace made inside it but not go back to its own, owned
# above, so it stays out, and that namespace's ends are not readable.
read -r _ outside _ </proc/self/uid_map
nested_user_namespace=0
[[ $outside == 0 ]] || nested_user_namespace=1
((nested_user_namespace)) &&
    skip_part "netns ends" "in a user namespace the tool cannot return from another network namespace; its rows must say unreadable"

for key in "${!expected[@]}"; do
    read -r p fd <<<"$key"
    kind=${kind_of[$key]}
    tail=$(row_of "$p" "$fd")
    want=$(printf '%s' "${expected[$key]}" | sort -n)
    got=$(ends_in "$tail")
    if [[ $kind == netns* ]] && ((nested_user_namespace)); then
        if [[ -n $got || $tail != *unreadable* ]]; then
            fail "$kind: row $fd of $p: no ends and an unreadable count expected (row: $tail)"
        else
            pass "$kind: row $fd of $p: unreadable, not a false no-end: $tail"
        fi
    elif [[ -z $tail ]]; then
        fail "$kind: no row $fd in $p's report"
    elif [[ $got != "$want" ]]; then
        fail "$kind: row $fd of $p: ends '$got', expected '$want' (row: $tail)"
    elif [[ $(printed_ends "$tail") != "$(printed_ends "$tail" | sort -k1,1n -k2,2n)" ]]; then
        fail "$kind: row $fd of $p: ends not by pid and then name: $tail"
    elif ! grep -qE "$(identity_pattern "$kind")" <<<"$tail"; then
        fail "$kind: row $fd of $p: identity of '$tail'"
    elif [[ $tail == *unreadable* ]]; then
        fail "$kind: row $fd of $p: unreadable as root: $tail"
    else
        pass "$kind: row $fd of $p: $tail"
    fi
done
if grep -q '^skip netns' "$WORK/pairs"; then
    echo "note: $(grep '^skip netns' "$WORK/pairs"): no socket in another namespace"
fi

# ss -p: the users of each socket's peer as ss sees it (in the namespace the
# socket lives in) hold the other end the tool named.
ss_users() { # LINE: "PID FD" of each user
    grep -oE 'pid=[0-9]+,fd=[0-9]+' <<<"$1" | sed -E 's/pid=([0-9]+),fd=([0-9]+)/\1 \2/' | sort -n
}
ss_check() { # KIND "PID FD" NETNS-RUNNER...
    local kind=$1 key=$2 line local_ peer other
    shift 2
    read -r p fd <<<"$key"
    if [[ $kind == tcp* || $kind == udp* || $kind == netns-tcp ]]; then
        line=$("$@" ss -t -u -a -n -p | grep -E "pid=$p,fd=$fd\)")
        read -r _ _ _ _ local_ peer _ <<<"$line"
        other=$("$@" ss -t -u -a -n -p | awk -v l="$peer" -v r="$local_" '$5 == l && $6 == r')
    else
        line=$("$@" ss -x -a -n -p | grep -E "pid=$p,fd=$fd\)")
        read -r _ _ _ _ _ _ _ peer _ <<<"$line"
        other=$("$@" ss -x -a -n -p | awk -v i="$peer" '$6 == i')
    fi
    local want got
    want=$(printf '%s' "${expected[$key]}" | sort -n)
    got=$(ss_users "$other")
    if [[ -n $got && $got == "$want" ]]; then
        pass "$kind: ss -p agrees for $p/$fd: $(tr '\n' ' ' <<<"$got")"
    else
        fail "$kind: ss -p for $p/$fd gives '$got', expected '$want' (line: $line)"
    fi
}
for key in "${!expected[@]}"; do
    case ${kind_of[$key]} in
    socketpair | unix | tcp | tcp6 | udp | udp6) ss_check "${kind_of[$key]}" "$key" ;;
    netns) ss_check netns "$key" nsenter -t "${pid[nsa]}" -n ;;
    netns-tcp) ((nested_user_namespace)) || ss_check netns-tcp "$key" nsenter -t "${key%% *}" -n ;;
    esac
done

# The test's own /proc scan: every descriptor of every process with the same
# device and inode and the opposite access mode (pipes, FIFOs, queues), or
# the same eventfd-id.
proc_ends() { # PID FD KIND
    local object mode flags entry p f other_flags
    object=$(stat -L -c '%d:%i' "/proc/$1/fd/$2")
    flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$1/fdinfo/$2")
    mode=$((8#$flags & 3))
    if [[ $3 == eventfd ]]; then
        object=$(sed -n 's/^eventfd-id:[[:space:]]*//p' "/proc/$1/fdinfo/$2")
    fi
    for entry in /proc/[0-9]*/fd/*; do
        p=${entry#/proc/}
        p=${p%%/*}
        f=${entry##*/}
        [[ $p == "$1" && $f == "$2" ]] && continue
        if [[ $3 == eventfd ]]; then
            [[ $(sed -n 's/^eventfd-id:[[:space:]]*//p' "/proc/$p/fdinfo/$f" 2>/dev/null) == "$object" ]] ||
                continue
        else
            [[ $(stat -L -c '%d:%i' "$entry" 2>/dev/null) == "$object" ]] || continue
            other_flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$p/fdinfo/$f" 2>/dev/null)
            # The opposite right: a reader (0) wants writers, a writer (1) readers.
            (( (8#$other_flags & 3) != mode || mode == 2 )) || continue
        fi
        echo "$p $f"
    done | sort -n
}
for key in "${!expected[@]}"; do
    kind=${kind_of[$key]}
    case $kind in
    pipe | fifo | mqueue | eventfd) ;;
    *) continue ;;
    esac
    read -r p fd <<<"$key"
    got=$(ends_in "$(row_of "$p" "$fd")")
    scanned=$(proc_ends "$p" "$fd" "$kind")
    if [[ $got == "$scanned" ]]; then
        pass "$kind: /proc scan agrees for $p/$fd"
    else
        fail "$kind: /proc scan for $p/$fd gives '$scanned', the tool '$got'"
    fi
done

# As nobody: a pipe between a process of nobody's and one of root's. The
# root end cannot be read, so the row says so instead of showing no end.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if "${nobody[@]}" true 2>/dev/null; then
    "${nobody[@]}" sleep 300 | sleep 300 &
    programs+=($!)
    sleep 0.3
    writer=$(pgrep -u 65534 -x sleep | head -n 1)
    programs+=("$writer")
    reader=$(pgrep -u 0 -x sleep | head -n 1)
    tail=$(row_of "$writer" 1 "${nobody[@]}")
    if [[ $tail =~ ^pipe:\[[0-9]+\]\ \(([0-9]+)\ unreadable\)$ ]] && ((BASH_REMATCH[1] >= 1)); then
        pass "nobody: the root end is counted: $tail"
    else
        fail "nobody: row 1 of $writer: '$tail'"
    fi
    tail=$(row_of "$writer" 1)
    if [[ $(ends_in "$tail") == "$reader 0" && $tail != *unreadable* ]]; then
        pass "root: the same row names the reader: $tail"
    else
        fail "root: row 1 of $writer: '$tail'"
    fi
    # The same for TCP: nobody's client of root's server, with a python3
    # that nobody can run (not one under root's home).
    python=""
    for candidate in /usr/bin/python3 "$(command -v python3)"; do
        if [[ -n $candidate ]] && "${nobody[@]}" "$candidate" -c pass 2>/dev/null; then
            python=$candidate
            break
        fi
    done
    [[ -n $python ]] || echo "note: no python3 that nobody can run: the TCP case is not run"
    if [[ -n $python ]]; then
        : >"$WORK/tcp.port"
        : >"$WORK/tcp.client"
        chmod 666 "$WORK/tcp.client"
        "$python" -c '
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
open(sys.argv[1], "w").write("%d\n" % listener.getsockname()[1])
server, _ = listener.accept()
time.sleep(300)
' "$WORK/tcp.port" &
        programs+=($!)
        for _ in $(seq 100); do [[ -s $WORK/tcp.port ]] && break; sleep 0.05; done
        "${nobody[@]}" "$python" -c '
import socket, sys, time
client = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
open(sys.argv[2], "w").write("%d %d\n" % (client.fileno(), client.getsockname()[1]))
time.sleep(300)
' "$(cat "$WORK/tcp.port")" "$WORK/tcp.client" &
        programs+=($!)
        client_pid=$!
        for _ in $(seq 100); do [[ -s $WORK/tcp.client ]] && break; sleep 0.05; done
        read -r client_fd _ <"$WORK/tcp.client"
        tail=$(row_of "$client_pid" "$client_fd" "${nobody[@]}")
        if [[ $tail =~ ^tcp\ established\ .*\ \(([0-9]+)\ unreadable\)$ && $tail != *" -> "* ]] &&
            ((BASH_REMATCH[1] >= 1)); then
            pass "nobody: the root end of a TCP connection is counted: $tail"
        else
            fail "nobody: TCP row $client_fd of $client_pid: '$tail'"
        fi
        tail=$(row_of "$client_pid" "$client_fd")
        if [[ $tail == *" -> "*" (python3) "* && $tail != *unreadable* ]]; then
            pass "root: the same TCP row names the server: $tail"
        else
            fail "root: TCP row $client_fd of $client_pid: '$tail'"
        fi
    fi
else
    echo "note: setpriv cannot become nobody here: the unprivileged case is not run"
fi

# Without -e the report is what it was: no scan, no suffix.
plain=$("$PORTSPACE" "${pid[parent]}" | awk 'NR > 4 && length($0) != 58' | head -n 3)
if [[ -z $plain ]]; then
    pass "without -e every row is the 58-character base row"
else
    fail "without -e: rows of another length: $plain"
fi

# endpair's queue name goes with it when SIGTERM ends it at once, as this
# script's trap does; a name left behind by each run fills the namespace's
# queues_max until mq_open fails (ENOSPC).
kill "${programs[@]}" 2>/dev/null
wait
exec {hold}>&-
programs=()
queue_left=$(python3 - "/endpair.${WORK##*/}" <<'EOF'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.mq_open(sys.argv[1].encode(), os.O_RDONLY)
print("gone" if fd < 0 and ctypes.get_errno() == 2 else "left (%d, errno %d)" % (fd, ctypes.get_errno()))
EOF
)
if [[ $queue_left == gone ]]; then
    pass "SIGTERM: endpair took its queue's name away"
else
    fail "SIGTERM: endpair's queue /endpair.${WORK##*/}: $queue_left"
fi

cases_finish
