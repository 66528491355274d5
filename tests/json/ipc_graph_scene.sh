#!/usr/bin/env bash
# examples/ipc-graph on a scene of shared objects (graph_scene.py), in a PID
# namespace of the test's own: a TCP socket shared by a parent and its child
# with 7 bytes waiting, an eventfd with counter 2 held by three processes, a
# message queue with 3 messages and two readers, a listener with three
# clients waiting to be accepted, and three socket pairs between the same two
# processes. Each count must be drawn once, with its unit, at the object that
# holds it; the parallel pairs as one edge; --around's default depth reaches
# the listener's neighbours' neighbours; input that cannot be drawn gives a
# message and status 1, no picture.
# Usage: ipc_graph_scene.sh PORTSPACE IPC_GRAPH
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
set -uo pipefail
PORTSPACE=$1 GRAPH=$2

# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/ipc_graph_scene.sh" "$@"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/graph-scene.XXXXXX")
chmod 755 "$WORK"
# shellcheck source-path=SCRIPTDIR source=../fixtures/cases.sh
source "$here/../fixtures/cases.sh"
trap 'exec {hold}>&- 2>/dev/null; wait; rm -rf "$WORK"' EXIT

mkfifo "$WORK/in"
python3 "$here/graph_scene.py" "/graph-scene.${WORK##*.}" <"$WORK/in" >"$WORK/lines" 2>"$WORK/err" &
exec {hold}>"$WORK/in"
for _ in $(seq 200); do
    grep -q '^done$' "$WORK/lines" 2>/dev/null && break
    sleep 0.05
done
grep -q '^done$' "$WORK/lines" || { echo "FAIL graph_scene.py did not start: $(cat "$WORK/err")"; exit 1; }
client0=$(awk '$1 == "pid" && $2 == "client0" { print $3 }' "$WORK/lines")

(exec {hold}>&-; exec "$PORTSPACE" -a -e -j) </dev/null >"$WORK/doc.json" 2>"$WORK/doc.err" ||
    fail "portspace -a -e -j: $(cat "$WORK/doc.err")"

graph() { # NAME ARGUMENTS...: the DOT in $WORK/NAME.dot, and a case for its status
    local name=$1
    shift
    if python3 "$GRAPH" "$@" >"$WORK/$name.dot" 2>"$WORK/$name.err"; then
        return 0
    fi
    fail "ipc-graph $*: $(cat "$WORK/$name.err")"
    return 1
}
check() { # WHAT CHECK ARGUMENTS...
    local what=$1
    shift
    if python3 "$here/graph_check.py" "$@"; then pass "$what"; else fail "$what"; fi
}

graph all "$WORK/doc.json" &&
    check "each object's count once, with its unit, at the object" scene "$WORK/all.dot" "$WORK/lines"
graph all "$WORK/doc.json" &&
    check "three socket pairs between the same two processes: one edge x3" \
        merged "$WORK/all.dot" merged "$WORK/lines"
graph each --each "$WORK/doc.json" &&
    check "--each: the three socket pairs one by one" merged "$WORK/each.dot" each "$WORK/lines"
graph each --each "$WORK/doc.json" &&
    check "--each: every count still once" scene "$WORK/each.dot" "$WORK/lines"
graph near --around "$client0" "$WORK/doc.json" &&
    check "--around: the default reaches two processes away" around "$WORK/near.dot" "$WORK/lines" 2
graph near1 --around "$client0" --depth 1 "$WORK/doc.json" &&
    check "--around --depth 1: the listener's clients and holder only" \
        around "$WORK/near1.dot" "$WORK/lines" 1
if graph hidden --hide tcp "$WORK/doc.json"; then
    if grep -q 'tcp' "$WORK/hidden.dot" || ! grep -q 'counter 2' "$WORK/hidden.dot"; then
        fail "--hide tcp: tcp still drawn, or the rest gone"
    else
        pass "--hide tcp leaves out the TCP channels and keeps the rest"
    fi
fi

# Input that cannot be drawn: a message, status 1, nothing on standard output.
printf '' >"$WORK/empty.json"
printf '[{"target":"1","pid":1,"rows":[' >"$WORK/cut.json"
printf '{"a": 1}' >"$WORK/object.json"
"$PORTSPACE" -a -j >"$WORK/plain.json" 2>/dev/null
while IFS='|' read -r input message; do
    python3 "$GRAPH" "$WORK/$input" >"$WORK/bad.out" 2>"$WORK/bad.err"
    status=$?
    if ((status == 1)) && [[ ! -s $WORK/bad.out ]] && grep -q "^ipc-graph: .*$message" "$WORK/bad.err" &&
        ! grep -q Traceback "$WORK/bad.err"; then
        pass "$input: status 1, \"$(cat "$WORK/bad.err")\""
    else
        fail "$input: status $status, output $(wc -c <"$WORK/bad.out") bytes, $(cat "$WORK/bad.err")"
    fi
done <<'CASES'
empty.json|empty input
cut.json|not JSON
object.json|not a portspace -j document
plain.json|no endpoints in the document: run portspace with -e
missing.json|No such file or directory
CASES
python3 "$GRAPH" </dev/null >"$WORK/bad.out" 2>"$WORK/bad.err"
status=$?
if ((status == 1)) && grep -q '^ipc-graph: standard input: empty input' "$WORK/bad.err"; then
    pass "empty standard input: status 1, \"$(cat "$WORK/bad.err")\""
else
    fail "empty standard input: status $status, $(cat "$WORK/bad.err")"
fi

if command -v dot >/dev/null; then
    if python3 "$GRAPH" --svg "$WORK/doc.json" >"$WORK/all.svg" 2>"$WORK/svg.err" &&
        grep -q '7 B waiting' "$WORK/all.svg"; then
        pass "--svg: dot renders it"
    else
        fail "--svg: $(cat "$WORK/svg.err")"
    fi
else
    skip_part "--svg" "graphviz is not installed (scripts/install-deps test)"
fi

cases_finish
