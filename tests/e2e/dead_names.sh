#!/usr/bin/env bash
# Dead names on real sockets: a holder keeps one socket of each kind whose
# receiving end has gone (a unix stream, seqpacket and datagram socket whose
# peer was closed, a TCP socket in CLOSE_WAIT whose loopback peer closed)
# and, beside them, live ends that must keep their send rights (a TCP
# socket in CLOSE_WAIT whose peer only shut down its sending side, that
# peer, a connected unix pair). Plain, -w, -j and -e rows are checked
# exactly, and every dead or live verdict against what ss shows of the
# same socket. In a PID namespace of its own, for the -e scan.
# Usage: dead_names.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2119,SC2016,SC2034 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
ps_init "$@"

for tool in ss python3; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done

mkfifo "$PS_WORK/in"
(close_extra_fds; exec python3 -c '
import os, select, socket, sys, time

def place(sock, fd):
    os.dup2(sock.fileno(), fd)
    sock.close()

def hang_up(fd):
    poll = select.poll()
    poll.register(fd, select.POLLRDHUP)
    for _ in range(200):
        if poll.poll(10):
            return
    sys.exit("no hang-up on %d" % fd)

a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
b.sendall(b"abc")
b.close()
place(a, 10)
c, d = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
d.send(b"wxyz")
d.close()
place(c, 11)
name = "\0" + sys.argv[1] + "-dgram"
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind(name)
sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sender.connect(name)
receiver.close()
place(sender, 12)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
closed = socket.create_connection(listener.getsockname())
closing, _ = listener.accept()
closing.sendall(b"12345")
closing.close()
half = socket.create_connection(listener.getsockname())
half_peer, _ = listener.accept()
half_peer.shutdown(socket.SHUT_WR)
listener.close()
place(closed, 13)
place(half, 14)
place(half_peer, 15)
e, f = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
place(e, 16)
place(f, 17)
hang_up(10); hang_up(11); hang_up(13); hang_up(14)
# A second process holding the same sockets, for -a.
twin = os.fork()
if twin == 0:
    sys.stdin.read()
    os._exit(0)
print("ready", twin, flush=True)
sys.stdin.read()
os.waitpid(twin, 0)
' "unknown-$$") <"$PS_WORK/in" >"$PS_WORK/holder.out" 2>"$PS_WORK/holder.err" &
holder=$!
exec {hold}>"$PS_WORK/in"
trap 'exec {hold}>&- 2>/dev/null; kill "$holder" 2>/dev/null; wait; ps_cleanup' EXIT
for _ in $(seq 200); do
    grep -q '^ready ' "$PS_WORK/holder.out" 2>/dev/null && break
    sleep 0.05
done
grep -q '^ready ' "$PS_WORK/holder.out" ||
    { echo "FAIL set-up: the holder did not start: $(cat "$PS_WORK/holder.err")"; exit 1; }
twin=$(sed -n 's/^ready //p' "$PS_WORK/holder.out")

# The rows of descriptors 10 to 17 alone: the interpreter holds others. The
# target is "+PID", a number even where a command name ("python3") holds it.
rows_of_holder=(bash -c '"$0" "$@" | grep -E "^ +0x(a|b|c|d|e|f|10|11) "' "$PORTSPACE")

plain_rows=$(golden <<'GOLDEN'
     0xa                 1                          1     
     0xb                 1                          1     
     0xc                 1                          1     
     0xd                 1                          1     
     0xe        1        1                                
     0xf        1        1                                
    0x10        1        1                                
    0x11        1        1                                
GOLDEN
)
check "plain: the gone ends are dead names beside their receive rights" 0 "$plain_rows" /dev/null -- \
    "${rows_of_holder[@]}" "+$holder"

# -a: both processes that hold the sockets show the same verdicts, from
# one dump of the connected unix sockets for the whole run.
# That process's rows 10 to 17 in -a.
rows_in_every=(bash -c '"$0" -a | awk -v pid="$1" "$2"' "$PORTSPACE")
pick_rows='/^Mach ports for / { mine = ($0 == "Mach ports for \x27" pid "\x27 (" pid "):") }
    mine && /^ +0x(a|b|c|d|e|f|10|11) / { print }'
check "-a: the holder's dead names" 0 "$plain_rows" /dev/null -- \
    "${rows_in_every[@]}" "$holder" "$pick_rows"
check "-a: its twin's, the same sockets" 0 "$plain_rows" /dev/null -- \
    "${rows_in_every[@]}" "$twin" "$pick_rows"
if strace -f -qq -e trace=none true 2>/dev/null; then
    strace -f -qq -e trace=sendto -o "$PS_WORK/every.trace" "$PORTSPACE" -a >/dev/null
    # The request for the connected unix sockets with their peers: family
    # AF_UNIX, states 1 << established, UDIAG_SHOW_PEER.
    peer_dumps=$(grep -c -F '"\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x04\x00' \
        "$PS_WORK/every.trace")
    PS_CASES=$((PS_CASES + 1))
    if [[ $peer_dumps == 1 ]]; then
        echo "ok   -a: one dump of the connected unix sockets for every process"
    else
        echo "FAIL -a: $peer_dumps dumps of the connected unix sockets, not 1"
        PS_FAILED=$((PS_FAILED + 1))
    fi
else
    skip_part "the dumps of -a" "strace cannot trace here"
fi

# The queue stays: 3 and 4 unread bytes, TCP's 5 and the FIN that ss counts too.
check "-w: the queue stays, no send right, no S" 0 "$(golden <<'GOLDEN'
     0xa                 1                          1     ---        0        0        0        3        0        0
     0xb                 1                          1     ---        0        0        0        4        0        0
     0xc                 1                          1     ---        0        0        0        0        0        0
     0xd                 1                          1     ---        0        0        0        6        0        0
     0xe        1        1                                --S        0        0        0        1        0        0
     0xf        1        1                                --S        0        0        0        0        0        0
    0x10        1        1                                --S        0        0        0        0        0        0
    0x11        1        1                                --S        0        0        0        0        0        0
GOLDEN
)" /dev/null -- "${rows_of_holder[@]}" -w "+$holder"

# With -e a dead name names no holder (nor an address, nor an unreadable
# process); the live ends name each other.
"$PORTSPACE" -e "+$holder" >"$PS_WORK/ends"
ends_of() { # name
    grep -E "^ +$1 " "$PS_WORK/ends" | sed 's/.*  \([a-z]\)/\1/'
}
ends_ok=1
for name in 0xa 0xb 0xc 0xd; do
    row=$(ends_of "$name")
    if [[ -z $row || $row == *"->"* || $row == *unreadable* ]]; then
        echo "--- -e: $name: '$row'"
        ends_ok=0
    fi
done
# The twin holds the same sockets: it is the other ends' second holder.
for pair in 0xa:"unix stream connected" 0xb:"unix seqpacket connected" \
    0xc:"unix dgram connected" 0xe:"* -> $holder (python3) 0xf, $twin (python3) 0xf" \
    0xf:"* -> $holder (python3) 0xe, $twin (python3) 0xe" \
    0x10:"unix stream connected -> $holder (python3) 0x11, $twin (python3) 0x11" \
    0x11:"unix stream connected -> $holder (python3) 0x10, $twin (python3) 0x10"; do
    # shellcheck disable=SC2053 # the right side is a pattern
    if [[ $(ends_of "${pair%%:*}") != ${pair#*:} ]]; then
        echo "--- -e: ${pair%%:*}: '$(ends_of "${pair%%:*}")', expected '${pair#*:}'"
        ends_ok=0
    fi
done
[[ $(ends_of 0xd) == "tcp close-wait local 127.0.0.1:"* ]] || ends_ok=0
PS_CASES=$((PS_CASES + 1))
if ((ends_ok)); then
    echo "ok   -e: a dead name names no holder"
else
    echo "FAIL -e: a dead name names no holder"
    cat "$PS_WORK/ends"
    PS_FAILED=$((PS_FAILED + 1))
fi

"$PORTSPACE" -j "+$holder" >"$PS_WORK/doc.json"
if python3 - "$PS_WORK/doc.json" <<'PY'; then
import json, sys
rows = {r["name"]: r for r in json.load(open(sys.argv[1]))[0]["rows"]}
want = {10: (0, 1, 3), 11: (0, 1, 4), 12: (0, 1, 0), 13: (0, 1, 6),
        14: (1, 0, 1), 15: (1, 0, 0), 16: (1, 0, 0), 17: (1, 0, 0)}
for name, (send, dead, msgcount) in want.items():
    row = rows[name]
    got = (row["send"], row["dead_name"], row["receive"], row["status"]["msgcount"],
           row["status"]["flags"])
    assert got == (send, dead, 1, msgcount, "--S" if send else "---"), (name, got)
PY
    echo "ok   -j: send 0 and dead_name 1, the receive status stays"
else
    echo "FAIL -j: send 0 and dead_name 1, the receive status stays"
    PS_FAILED=$((PS_FAILED + 1))
fi
PS_CASES=$((PS_CASES + 1))

# ss's own view of each socket: a unix socket is dead when connected with
# no peer inode (a datagram socket) and shut down both ways (stream and
# seqpacket, the arrows of -e read ---); a TCP one when in CLOSE_WAIT and its peer's line (the
# addresses reversed) has no process.
ss_verdict() { # fd
    local inode line
    inode=$(stat -L -c %i "/proc/$holder/fd/$1")
    line=$(ss -H -x -a -n -p -e | awk -v ino="$inode" '$6 == ino')
    if [[ -n $line ]]; then
        read -r netid state _ _ _ _ _ peer _ <<<"$line"
        if [[ $state == ESTAB && $peer == 0 && ($netid == u_dgr || $line == *" ---"*) ]]; then
            echo dead
        else
            echo live
        fi
        return
    fi
    line=$(ss -H -t -a -n -p | grep -F "fd=$1)")
    read -r state _ _ local remote _ <<<"$line"
    if [[ $state == CLOSE-WAIT ]] &&
        ! ss -H -t -a -n -p | awk -v l="$remote" -v r="$local" '$4 == l && $5 == r' | grep -q users:; then
        echo dead
    else
        echo live
    fi
}
want="10 dead 11 dead 12 dead 13 dead 14 live 15 live 16 live 17 live"
got=""
for fd in 10 11 12 13 14 15 16 17; do
    got+="$fd $(ss_verdict "$fd") "
done
if [[ ${got% } == "$want" ]]; then
    echo "ok   ss agrees on every dead and live end"
else
    echo "FAIL ss: $got, the report: $want"
    PS_FAILED=$((PS_FAILED + 1))
fi
PS_CASES=$((PS_CASES + 1))

ps_finish
