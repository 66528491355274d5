#!/usr/bin/env bash
# examples/ipc-graph on a known set of processes, in a PID namespace of the
# test's own so that portspace -a -e -j sees only them: endpair's parent and
# child sharing a channel of every kind, its two processes in a network
# namespace, and this shell feeding them all one FIFO. The DOT's edges must be
# exactly those of the fixture's own list (sockets, eventfd, epoll, queue,
# terminal) and of the test's own scan of /proc (pipes and FIFOs by inode and
# access mode); --around keeps only a process's neighbours; dot renders the
# graph to SVG.
# Usage: ipc_graph.sh PORTSPACE ENDPAIR IPC_GRAPH SCHEMA
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
set -uo pipefail
PORTSPACE=$1 ENDPAIR=$2 GRAPH=$3 SCHEMA=$4

# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/ipc_graph.sh" "$@"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/portspace-graph.XXXXXX")
chmod 755 "$WORK"
FAILED=0 CASES=0
pass() { CASES=$((CASES + 1)); echo "ok   $*"; }
fail() { CASES=$((CASES + 1)); FAILED=$((FAILED + 1)); echo "FAIL $*"; }
trap 'exec {hold}>&- 2>/dev/null; wait; rm -rf "$WORK"' EXIT

mkfifo "$WORK/in"
"$ENDPAIR" "$WORK" <"$WORK/in" >"$WORK/pairs" 2>"$WORK/err" &
exec {hold}>"$WORK/in"
for _ in $(seq 200); do
    grep -q '^done$' "$WORK/pairs" 2>/dev/null && break
    sleep 0.05
done
grep -q '^done$' "$WORK/pairs" || { echo "FAIL endpair did not start: $(cat "$WORK/err")"; exit 1; }

# Only the write end of the FIFO is this shell's own: nothing else leaks in.
(exec {hold}>&-; exec "$PORTSPACE" -a -e -j) </dev/null >"$WORK/doc.json" 2>"$WORK/doc.err"
status=$?
if ((status == 0)); then
    pass "portspace -a -e -j: status 0"
else
    fail "portspace -a -e -j: status $status: $(cat "$WORK/doc.err")"
fi
# The same endpoints as the -e table of the same processes, and a valid document.
(exec {hold}>&-; exec "$PORTSPACE" -a -e) </dev/null >"$WORK/tables.txt" 2>/dev/null
if python3 "$here/json_check.py" ends "$WORK/tables.txt" "$WORK/doc.json"; then
    pass "-e -j holds the identities, ends and counts of the -e table"
else
    fail "-e -j against the -e table"
fi
if python3 -c 'import jsonschema' 2>/dev/null; then
    if python3 "$here/json_check.py" valid "$SCHEMA" "$WORK/doc.json"; then
        pass "-a -e -j: valid document"
    else
        fail "-a -e -j: valid document"
    fi
fi

python3 "$GRAPH" "$WORK/doc.json" >"$WORK/all.dot" 2>"$WORK/graph.err" ||
    fail "ipc-graph: $(cat "$WORK/graph.err")"

# The expected edges, from endpair's list and from /proc, compared with the
# DOT's as multisets of (from, to, label, directed).
if python3 - "$WORK" "$$" <<'PY'; then
import collections, json, os, re, stat, sys
work, shell = sys.argv[1], int(sys.argv[2])
roles, lines = {}, []
for line in open(work + "/pairs"):
    words = line.split()
    if words[0] == "pid":
        roles[words[1]] = int(words[2])
    elif words[0] == "end":
        lines.append(words[1:])
endpair = set(roles.values())

def mode(pid, fd):
    flags = int(re.search(r"^flags:\s*(\d+)", open("/proc/%d/fdinfo/%d" % (pid, fd)).read(), re.M).group(1), 8)
    return {0: "r", 1: "w", 2: "rw"}[flags & 3]

def edge(a, b, label, a_only, b_only):
    """Directed when one side only sends and the other only receives."""
    if a_only == "w" and b_only == "r":
        return (a, b, label, True)
    if a_only == "r" and b_only == "w":
        return (b, a, label, True)
    return (min(a, b), max(a, b), label, False)

# What waits in a channel is the document's (its numbers are checked
# elsewhere): the picture must show the sum of its rows' msgcount.
document = json.load(open(work + "/doc.json"))
rows = {(e["pid"], r["name"]): r for e in document for r in e["rows"] or []}
def waiting(ends):
    statuses = [rows[end].get("status") for end in ends if end in rows]
    counts = [status["msgcount"] for status in statuses if status]
    count = sum(c for c in counts if c is not None)
    if None in counts:
        return "\\n%d+ waiting" % count if count else "\\n? waiting"
    return "\\n%d waiting" % count if count else ""

# Without full privilege (a user namespace of an ordinary user), a socket in
# another network namespace cannot be looked up: its rows must then say that
# some holders were unreadable, and there is no edge.
privileged = open("/proc/self/uid_map").read().split() == ["0", "0", "4294967295"]
want = collections.Counter()
kinds = {"socketpair": "unix stream", "unix": "unix stream", "netns": "unix stream",
         "unix-waiting": "unix stream", "pty": "terminal"}
for kind, role_a, fd_a, role_b, fd_b in lines:
    if kind in ("pipe", "fifo"):
        continue  # from the scan below, with every other pipe and FIFO
    a, b = roles[role_a], roles[role_b]
    ends = [(a, int(fd_a)), (b, int(fd_b))]
    if not privileged and kind == "netns":
        assert all(rows[end]["endpoints"]["unreadable"] > 0 and not rows[end]["endpoints"]["ends"]
                   for end in ends), [rows[end] for end in ends]
        print("note: unprivileged: the network namespace pair is unreadable, as its rows say")
        continue
    only = lambda p, fd: mode(p, int(fd)) if kind == "mqueue" else "rw"
    want[edge(a, b, kinds.get(kind, kind) + waiting(ends), only(a, fd_a), only(b, fd_b))] += 1

# Pipes and FIFOs: every descriptor of the processes of the namespace, by
# inode; two processes are ends of one another when one holds a mode the
# other's opposite, and the edge has a direction when each holds only that.
holders = collections.defaultdict(lambda: collections.defaultdict(set))
descriptors = collections.defaultdict(list)
for pid in endpair | {shell}:
    for fd in os.listdir("/proc/%d/fd" % pid):
        path = "/proc/%d/fd/%s" % (pid, fd)
        info = os.stat(path)
        if stat.S_ISFIFO(info.st_mode):
            link = os.readlink(path)
            key = (info.st_dev, info.st_ino, "pipe" if link.startswith("pipe:") else "fifo")
            holders[key][pid].add(mode(pid, int(fd)))
            descriptors[key].append((pid, int(fd)))
for key, modes in holders.items():
    label = key[2] + waiting(descriptors[key])
    pids = sorted(modes)
    for i, a in enumerate(pids):
        for b in pids[i + 1:]:
            opposite = {"r": {"w", "rw"}, "w": {"r", "rw"}, "rw": {"r", "w", "rw"}}
            mine = {m for m in modes[a] if opposite[m] & modes[b]}
            theirs = {m for m in modes[b] if opposite[m] & modes[a]}
            if mine:
                want[edge(a, b, label, "".join(mine) if len(mine) == 1 else "rw",
                          "".join(theirs) if len(theirs) == 1 else "rw")] += 1

got = collections.Counter()
for line in open(work + "/all.dot"):
    m = re.match(r'^  p(\d+) -> p(\d+) \[label="((?:[^"\\]|\\.)*)"(, dir=none)?\];$', line)
    if m:
        a, b = int(m.group(1)), int(m.group(2))
        directed = m.group(4) is None
        got[(a, b, m.group(3), True) if directed else (min(a, b), max(a, b), m.group(3), False)] += 1
    elif " -> " in line:
        sys.exit("unexpected edge line: " + line)
if got != want:
    for e in sorted((want - got).elements()):
        print("missing:", e)
    for e in sorted((got - want).elements()):
        print("extra:  ", e)
    sys.exit(1)
print("%d edges" % sum(got.values()))
PY
    pass "every edge of the fixture exactly once, and nothing else"
else
    fail "edges"
fi

# --around CHILD: the child, its neighbours and the edges among them; the
# namespace pair, which has no channel to the child, is gone.
child=$(awk '$1 == "pid" && $2 == "child" { print $3 }' "$WORK/pairs")
nsa=$(awk '$1 == "pid" && $2 == "nsa" { print $3 }' "$WORK/pairs")
python3 "$GRAPH" --around "$child" "$WORK/doc.json" >"$WORK/around.dot"
if python3 - "$WORK" "$child" "$nsa" <<'PY'; then
import re, sys
work, child, nsa = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def edges(name):
    return [(int(a), int(b), l) for a, b, l in re.findall(r"^  p(\d+) -> p(\d+) (.*)$", open(work + "/" + name).read(), re.M)]
everything = edges("all.dot")
kept = {child} | {b for a, b, _ in everything if a == child} | {a for a, b, _ in everything if b == child}
want = [e for e in everything if e[0] in kept and e[1] in kept]
assert edges("around.dot") == want, edges("around.dot")
assert len(kept) > 1 and nsa not in kept, kept
PY
    pass "--around keeps the child's neighbours and their edges"
else
    fail "--around"
fi

if grep -q '^skip netns' "$WORK/pairs"; then
    echo "note: $(grep '^skip netns' "$WORK/pairs")"
fi

if command -v dot >/dev/null; then
    if dot -Tsvg "$WORK/all.dot" >"$WORK/all.svg" 2>"$WORK/dot.err" &&
        python3 - "$WORK/all.svg" "$child" <<'PY'; then
import sys, xml.etree.ElementTree as tree
svg = tree.parse(sys.argv[1]).getroot()
ns = "{http://www.w3.org/2000/svg}"
titles = [t.text for t in svg.iter(ns + "title")]
assert svg.tag == ns + "svg" and "p" + sys.argv[2] in titles, titles
assert sum(1 for t in titles if "->" in (t or "")) > 10, titles
PY
        pass "dot -Tsvg renders it: $(grep -c '<g id="edge' "$WORK/all.svg") edges drawn"
    else
        fail "dot -Tsvg: $(cat "$WORK/dot.err")"
    fi
else
    echo "dot -Tsvg: skipped: graphviz is not installed (scripts/install-deps test)"
fi

echo "$((CASES - FAILED)) of $CASES cases passed"
((FAILED == 0))
