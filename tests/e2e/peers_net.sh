#!/usr/bin/env bash
# Real programs against the kernel's own views: for every port name that
# portspace -w shows, its rights, flags, qlimit, msgcount and pset agree with
# lsfd (descriptors, access modes, inodes), ss run inside the target's
# network namespace (socket queues and listeners' backlogs) and fdinfo
# (epoll registrations); and every descriptor of those kinds that lsfd lists
# is shown. Targets: python3's http.server on 127.0.0.1, stopped with one
# connection accepted (bytes unread) and one pending; both ends of
# "sleep 300 | cat"; a bash with a coprocess.
# Usage: peers.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
ps_init "$@"

PEER_PIDS=()
trap 'kill -CONT "${PEER_PIDS[@]}" 2>/dev/null; kill "${PEER_PIDS[@]}" 2>/dev/null; ps_cleanup' EXIT

# socket_queues PID: "inode state recv-q send-q" of every socket in the
# namespace of PID, as ss shows them there.
socket_queues() {
    in_net_of "$1" ss -H -a -n -e -t -u -x | awk '
        $1 == "u_str" || $1 == "u_dgr" || $1 == "u_seq" { print $6, $2, $3, $4; next }
        { for (i = 1; i <= NF; i++) if ($i ~ /^ino:/) print substr($i, 5), $2, $3, $4 }'
}

# watch_counts PID: "fd inode" (decimal) of every registration of every
# epoll set.
watch_counts() {
    local info fd inode
    for info in /proc/"$1"/fdinfo/*; do
        awk '$1 == "tfd:" { for (i = 2; i <= NF; i++) if ($i ~ /^ino:/) print $2, substr($i, 5) }' \
            "$info" 2>/dev/null
    done | while read -r fd inode; do echo "$fd $((16#$inode))"; done
}

# expected PID: one line per message-carrying descriptor that lsfd lists,
# "name send receive flags qlimit msgcount pset" (a send right alone: the
# first three), from lsfd, ss and fdinfo only.
expected() {
    local pid=$1
    socket_queues "$pid" >"$PS_WORK/queues"
    watch_counts "$pid" >"$PS_WORK/watches"
    lsfd -p "$pid" -n -r -o ASSOC,TYPE,INODE,MODE |
        awk '
        FILENAME ~ /queues$/ { state[$1] = $2; rq[$1] = $3; sq[$1] = $4; next }
        FILENAME ~ /watches$/ { watch[$1 " " $2]++; next }
        $1 !~ /^[0-9]+$/ { next }
        { fd[NR] = $1; type[NR] = $2; inode[NR] = $3; mode[NR] = $4
          if ($2 == "FIFO" && $4 ~ /w/) writer[$3] = 1 }
        END {
            for (i in fd) {
                name = fd[i] == 0 ? "0" : sprintf("0x%x", fd[i])
                pset = watch[fd[i] " " inode[i]] + 0
                if (type[i] == "FIFO") {
                    send = mode[i] ~ /w/; recv = mode[i] ~ /r/
                    if (!recv) { print fd[i], name, 1, 0; continue }
                    print fd[i], name, send, 1, writer[inode[i]] ? "--S" : "---", 0, 0, pset
                } else if (type[i] ~ /^(SOCK|TCP|UDP|UNIX)/) {
                    qlimit = state[inode[i]] == "LISTEN" ? sq[inode[i]] : 0
                    print fd[i], name, 1, 1, "--S", qlimit, rq[inode[i]], pset
                }
            }
        }' "$PS_WORK/queues" "$PS_WORK/watches" - | sort -n | cut -d' ' -f2-
}

# shown PID: the same fields from portspace -w, cut from their columns.
shown() {
    "$PORTSPACE" -w "$1" | awk 'NR > 4 && substr($0, 1, 9) ~ /[0-9]/ {
        name = substr($0, 1, 9); gsub(/ /, "", name)
        send = substr($0, 10, 9) + 0; recv = substr($0, 19, 9) + 0
        if (!recv) { print name, send, 0; next }
        print name, send, recv, substr($0, 59, 3), substr($0, 81, 8) + 0, substr($0, 90, 8) + 0, substr($0, 108, 8) + 0
    }'
}

# agree NAME PID: compares, and prints both views for the record.
agree() {
    local name=$1 pid=$2 want=$PS_WORK/want got=$PS_WORK/got
    expected "$pid" >"$want"
    shown "$pid" >"$got"
    PS_CASES=$((PS_CASES + 1))
    echo "--- $name (pid $pid): name send receive flags qlimit msgcount pset"
    if [[ -s $want ]] && cmp -s "$want" "$got"; then
        sed 's/^/     /' "$got"
        echo "ok   $name"
    else
        diff -u --label "lsfd, ss, fdinfo" --label portspace "$want" "$got"
        echo "FAIL $name"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

for tool in lsfd ss nsenter python3; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed"
done

# http.server: one connection accepted and served by a thread that waits
# for the rest of the request line, then the server is stopped, and a
# second connection waits in the accept queue while 4 more bytes arrive.
(close_extra_fds; exec python3 -u -m http.server 0 --bind 127.0.0.1) </dev/null \
    >"$PS_WORK/server.out" 2>/dev/null &
server=$!
PEER_PIDS+=("$server")
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$PS_WORK/server.out")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "FAIL http.server did not start"; exit 1; }
mkfifo "$PS_WORK/go"
(close_extra_fds; exec python3 -c '
import socket, sys, time
port = int(sys.argv[1])
first = socket.create_connection(("127.0.0.1", port))
first.sendall(b"GET")
time.sleep(0.5)
open(sys.argv[2], "w").write("stop\n")
open(sys.argv[3]).read()
second = socket.create_connection(("127.0.0.1", port))
first.sendall(b" /x ")
time.sleep(300)
' "$port" "$PS_WORK/stop" "$PS_WORK/go") </dev/null >/dev/null 2>&1 &
PEER_PIDS+=("$!")
for _ in $(seq 100); do [[ -s $PS_WORK/stop ]] && break; sleep 0.05; done
kill -STOP "$server"
echo go >"$PS_WORK/go"
# Until ss shows both: the pending connection and the unread bytes.
for _ in $(seq 100); do
    ss -H -n -t -a "( sport = :$port )" >"$PS_WORK/server.ss"
    awk '$1 == "LISTEN" && $2 == 1 { l = 1 } $1 == "ESTAB" && $2 == 4 { e = 1 } END { exit !(l && e) }' \
        "$PS_WORK/server.ss" && break
    sleep 0.05
done
agree "http.server, stopped with a pending and an unread connection" "$server"

# A pipeline: cat reads what sleep may write.
(close_extra_fds; exec sh -c 'sleep 300 | cat') </dev/null >/dev/null 2>&1 &
pipeline=$!
PEER_PIDS+=("$pipeline")
for _ in $(seq 100); do
    cat_pid=$(pgrep -P "$pipeline" -x cat)
    sleep_pid=$(pgrep -P "$pipeline" -x sleep)
    [[ -n $cat_pid && -n $sleep_pid ]] && break
    sleep 0.05
done
PEER_PIDS+=("$cat_pid" "$sleep_pid")
agree "cat at the end of a pipeline" "$cat_pid"
agree "sleep at the start of a pipeline" "$sleep_pid"

# A shell coprocess: the shell holds a pipe to it and one from it.
(close_extra_fds; exec bash -c 'coproc cat; wait "$COPROC_PID"') </dev/null >/dev/null 2>&1 &
shell=$!
PEER_PIDS+=("$shell")
for _ in $(seq 100); do
    coprocess=$(pgrep -P "$shell" -x cat)
    [[ -n $coprocess && $(lsfd -p "$shell" -n -r -o TYPE | grep -c FIFO) -ge 2 ]] && break
    sleep 0.05
done
PEER_PIDS+=("$coprocess")
agree "bash with a coprocess" "$shell"

ps_finish
