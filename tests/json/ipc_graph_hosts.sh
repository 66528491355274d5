#!/usr/bin/env bash
# examples/ipc-graph across hosts: two hosts made as network namespaces of
# the test's own on a bridge (in a third), each host's processes in a PID
# namespace of their own. The client on one connects twice to the server on
# the other: one connection accepted, 5 bytes waiting at the server's end,
# one waiting to be accepted. Each host's portspace -a -e -j sees only its
# own side, with the other's address; ipc-graph, given both documents with
# their host labels, must join the two into one edge between the client and
# the server, and the second connection to the server's listener.
# Usage: ipc_graph_hosts.sh PORTSPACE IPC_GRAPH
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
set -uo pipefail
PORTSPACE=$1 GRAPH=$2

(($(id -u) == 0)) || skip_test "making network namespaces and a bridge needs root"
for tool in ip nsenter unshare; do
    command -v "$tool" >/dev/null || skip_test "$tool is not installed (scripts/install-deps test)"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/graph-hosts.XXXXXX")
chmod 755 "$WORK"
tag=${WORK##*.}
A=graph-a-$tag B=graph-b-$tag BRIDGE=graph-br-$tag
net=10.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))
# shellcheck source-path=SCRIPTDIR source=../fixtures/cases.sh
source "$here/../fixtures/cases.sh"
hosts=()
cleanup() {
    [[ -z ${holdA:-} ]] || exec {holdA}>&-
    [[ -z ${holdB:-} ]] || exec {holdB}>&-
    for pid in "${hosts[@]}"; do
        kill "$pid" 2>/dev/null
    done
    wait
    for ns in "$A" "$B" "$BRIDGE"; do
        ip netns del "$ns" 2>/dev/null
    done
    [[ -n ${KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT

if ! ip netns add "$BRIDGE" 2>"$WORK/ip.err"; then
    skip_test "no network namespace can be made here: $(cat "$WORK/ip.err")"
fi
# Where the system lets root make a namespace but not wire it (a chroot, a
# kernel without bridges or veth), the hosts cannot be made: left out, with
# ip's words.
wire() {
    ip netns add "$A" && ip netns add "$B" &&
        ip -n "$BRIDGE" link add br0 type bridge && ip -n "$BRIDGE" link set br0 up || return 1
    local number=1 ns
    for ns in "$A" "$B"; do
        ip -n "$BRIDGE" link add "port$number" type veth peer name eth0 netns "$ns" &&
            ip -n "$BRIDGE" link set "port$number" master br0 up &&
            ip -n "$ns" addr add "$net.$number/24" dev eth0 &&
            ip -n "$ns" link set eth0 up && ip -n "$ns" link set lo up || return 1
        number=$((number + 1))
    done
}
wire 2>"$WORK/ip.err" || skip_test "the hosts' namespaces cannot be wired here: $(tr '\n' ' ' <"$WORK/ip.err")"

# host NS NAME ARGUMENTS...: graph_host.py as process 1 of a PID namespace in
# network namespace NS; its lines in $WORK/NAME.lines.
host() {
    local ns=$1 name=$2
    shift 2
    mkfifo "$WORK/$name.in"
    ip netns exec "$ns" unshare --pid --fork --mount-proc python3 "$here/graph_host.py" "$@" \
        <"$WORK/$name.in" >"$WORK/$name.lines" 2>"$WORK/$name.err" &
    hosts+=("$!")
}
wait_line() { # NAME PATTERN
    for _ in $(seq 200); do
        grep -q "$2" "$WORK/$1.lines" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "FAIL $1 did not start: $(cat "$WORK/$1.err")"
    exit 1
}
host "$B" server server "$net.2"
exec {holdB}>"$WORK/server.in"
wait_line server '^port '
port=$(awk '$1 == "port" { print $2 }' "$WORK/server.lines")
host "$A" client client "$net.2" "$port"
exec {holdA}>"$WORK/client.in"
wait_line client '^ready$'
wait_line server '^ready$'

# Each host's document, taken inside its namespaces: the host's process is
# the child of the unshare started above.
document() { # NAME
    local outer
    outer=$(cat "/proc/${hosts[$2]}/task/${hosts[$2]}/children")
    (
        exec {holdA}>&- {holdB}>&-
        exec nsenter --target "${outer%% *}" --pid --mount --net "$PORTSPACE" -a -e -j
    ) </dev/null >"$WORK/$1.json" 2>"$WORK/$1.doc.err"
}
document client 1 || fail "client's document: $(cat "$WORK/client.doc.err")"
document server 0 || fail "server's document: $(cat "$WORK/server.doc.err")"
if grep -q "\"remote\":\"$net.2:$port\"" "$WORK/client.json" &&
    ! grep -q "$net.1" <(grep -o '"ends":\[[^]]*\]' "$WORK/client.json"); then
    pass "the client's host sees the server only as an address"
else
    fail "the client's document: $(cat "$WORK/client.json")"
fi

printf 'server 1\nclient 1\nport %s\n' "$port" >"$WORK/facts"
if python3 "$GRAPH" "a=$WORK/client.json" "b=$WORK/server.json" >"$WORK/hosts.dot" 2>"$WORK/graph.err"; then
    if python3 "$here/graph_check.py" hosts "$WORK/hosts.dot" "$WORK/facts"; then
        pass "client and server of two hosts joined into one edge, the waiting connection to the listener"
    else
        fail "the two hosts' picture"
    fi
    if grep -q 'label="host a"' "$WORK/hosts.dot" && grep -q 'label="host b"' "$WORK/hosts.dot"; then
        pass "each host a cluster with its label"
    else
        fail "host clusters"
    fi
else
    fail "ipc-graph a=... b=...: $(cat "$WORK/graph.err")"
fi
# One document alone: the server stays an address outside.
python3 "$GRAPH" "a=$WORK/client.json" >"$WORK/alone.dot" 2>/dev/null
if grep -q "^  \"address:$net.2:$port\" \[shape=box, style=dashed, fontsize=9, label=\"$net.2:$port\"\];" "$WORK/alone.dot" &&
    grep -q "\"address:$net.2:$port\" -> h0p1 \|h0p1 -> \"address:$net.2:$port\"" "$WORK/alone.dot"; then
    pass "the client's host alone: the server an address outside"
else
    fail "the client's host alone: $(grep -- '->' "$WORK/alone.dot")"
fi
# Two documents without labels are told apart by their file names.
if python3 "$GRAPH" "$WORK/client.json" "$WORK/server.json" >"$WORK/named.dot" 2>/dev/null &&
    grep -q 'label="host client"' "$WORK/named.dot"; then
    pass "documents without a label: the file's name"
else
    fail "documents without a label"
fi

cases_finish
