#!/usr/bin/env bash
# examples/ipc-graph on a known set of processes, in a PID namespace of the
# test's own so that portspace -a -e -j sees only them: endpair's parent and
# child sharing a channel of every kind, its two processes in a network
# namespace, and this shell feeding them all one FIFO. The DOT's channels
# (--each: one edge per channel) must be exactly those of the fixture's own
# list (sockets, eventfd, epoll, queue, terminal) and of the test's own scan
# of /proc (pipes and FIFOs by inode and access mode); --around keeps only a
# process's neighbours; dot renders the graph to SVG.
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
# shellcheck source-path=SCRIPTDIR source=../fixtures/cases.sh
source "$here/../fixtures/cases.sh"
trap 'exec {hold}>&- 2>/dev/null; wait; [[ -n ${KEEP:-} ]] || rm -rf "$WORK"' EXIT

# shellcheck source-path=SCRIPTDIR source=../fixtures/endpair_start.sh
source "$here/../fixtures/endpair_start.sh"
endpair_start "$WORK" "$WORK"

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

python3 "$GRAPH" --each "$WORK/doc.json" >"$WORK/all.dot" 2>"$WORK/graph.err" ||
    fail "ipc-graph: $(cat "$WORK/graph.err")"

# The expected channels, from endpair's list and from /proc, compared with the
# DOT's as multisets: an edge between two processes as (from, to, kind,
# directed); a box (an object several processes hold, or a listener with
# waiting clients) as its kind and its neighbours with their direction.
if python3 - "$WORK" "$$" "$here" <<'PY'; then
import collections, os, re, stat, sys
work, shell = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from graph_check import Dot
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

def edge(a, b, kind, a_only, b_only):
    """Directed when one side only sends and the other only receives."""
    if a_only == "w" and b_only == "r":
        return (a, b, kind, True)
    if a_only == "r" and b_only == "w":
        return (b, a, kind, True)
    return (min(a, b), max(a, b), kind, False)

# Without full privilege (a user namespace of an ordinary user), a socket in
# another network namespace cannot be looked up: its rows must then say that
# some holders were unreadable, and there is no edge.
import json
document = json.load(open(work + "/doc.json"))
rows = {(e["pid"], r["name"]): r for e in document for r in e["rows"] or []}
privileged = open("/proc/self/uid_map").read().split() == ["0", "0", "4294967295"]
want = collections.Counter()
kinds = {"socketpair": "unix stream", "unix": "unix stream", "netns": "unix stream",
         "unix-waiting": "unix stream", "pty": "terminal", "tcp-waiting": "tcp",
         "tcp6-waiting": "tcp6", "netns-tcp": "tcp"}
# One edge per pair of processes and open file: an eventfd that endpair
# holds at several names is listed once per pair of its names.
def eventfd_id(pid, fd):
    return re.search(r"^eventfd-id:\s*(\S+)", open("/proc/%d/fdinfo/%d" % (pid, fd)).read(), re.M).group(1)
seen = set()
for kind, role_a, fd_a, role_b, fd_b in lines:
    if kind in ("pipe", "fifo"):
        continue  # from the scan below, with every other pipe and FIFO
    a, b = roles[role_a], roles[role_b]
    if a == b:
        continue  # within one process: no edge
    if kind == "eventfd":
        key = (min(a, b), max(a, b), eventfd_id(a, int(fd_a)))
        if key in seen:
            continue
        seen.add(key)
    ends = [(a, int(fd_a)), (b, int(fd_b))]
    if not privileged and kind.startswith("netns"):
        assert all(rows[end]["endpoints"]["unreadable"] > 0 and not rows[end]["endpoints"]["ends"]
                   for end in ends), [rows[end] for end in ends]
        print("note: unprivileged: the network namespace pair is unreadable, as its rows say")
        continue
    if kind.endswith("-waiting"):
        # The listener is a box of its own, its holder and the waiting client.
        want[("box", kinds[kind] + " listening", frozenset({(a, "none"), (b, "in")}))] += 1
        continue
    if kind == "pty" and len({roles[l[1]] for l in lines if l[0] == "pty"}) > 1:
        # A master that a forked child still holds too is one object of
        # several holders: a box joined to each, with the slave's holder.
        holders = {roles[l[r]] for l in lines if l[0] == "pty" for r in (1, 3)}
        key = ("box", "terminal", frozenset((p, "none") for p in holders))
        want[key] = 1
        continue
    only = lambda p, fd: mode(p, int(fd)) if kind == "mqueue" else "rw"
    want[edge(a, b, kinds.get(kind, kind), only(a, fd_a), only(b, fd_b))] += 1

# Pipes and FIFOs: every descriptor of the processes of the namespace, by
# inode. Held by two processes, one edge, with a direction when each holds
# only one mode; by more, each writer to each reader where each holds one
# mode and that is no more edges than holders, else a box joined to each
# (toward the box from one that only writes, away to one that only reads);
# with no reader or no writer, nothing.
holders = collections.defaultdict(lambda: collections.defaultdict(set))
for pid in endpair | {shell}:
    for fd in os.listdir("/proc/%d/fd" % pid):
        path = "/proc/%d/fd/%s" % (pid, fd)
        info = os.stat(path)
        if stat.S_ISFIFO(info.st_mode):
            link = os.readlink(path)
            key = (info.st_dev, info.st_ino, "pipe" if link.startswith("pipe:") else "fifo")
            holders[key][pid].add(mode(pid, int(fd)))
for key, modes in holders.items():
    only = {pid: "".join(m) if len(m) == 1 else "rw" for pid, m in modes.items()}
    every = set("".join(only.values()))
    if len(modes) < 2 or not {"r", "w"} <= every:
        continue
    writers = [pid for pid, m in only.items() if m == "w"]
    readers = [pid for pid, m in only.items() if m == "r"]
    if len(modes) == 2:
        a, b = sorted(modes)
        want[edge(a, b, key[2], only[a], only[b])] += 1
    elif len(writers) + len(readers) == len(modes) and len(writers) * len(readers) <= len(modes):
        for a in writers:
            for b in readers:
                want[(a, b, key[2], True)] += 1
    else:
        side = {"w": "in", "r": "out", "rw": "none"}
        want[("box", key[2], frozenset((pid, side[m]) for pid, m in only.items()))] += 1

dot = Dot(work + "/all.dot")
got = collections.Counter()
for a, b, values in dot.edges:
    if a in dot.boxes or b in dot.boxes:
        continue
    kind = values.get("label", "").split("\n")[0]
    directed = values.get("dir") != "none"
    pa, pb = dot.pids[a], dot.pids[b]
    got[(pa, pb, kind, True) if directed else (min(pa, pb), max(pa, pb), kind, False)] += 1
for box in dot.boxes:
    lines_of = dot.labels[box].split("\n")
    got[("box", lines_of[0], frozenset(dot.neighbours(box)))] += 1
if got != want:
    for e in sorted(map(str, (want - got).elements())):
        print("missing:", e)
    for e in sorted(map(str, (got - want).elements())):
        print("extra:  ", e)
    sys.exit(1)
print("%d channels" % sum(got.values()))
PY
    pass "every channel of the fixture exactly once, and nothing else"
else
    fail "edges"
fi

# --around CHILD --depth 1 (the FIFO that feeds them all left out): the
# child, the processes one channel away (directly or through a box) and the
# edges among them; the namespace pair, which has no channel to the child,
# is gone.
child=$(awk '$1 == "pid" && $2 == "child" { print $3 }' "$WORK/pairs")
nsa=$(awk '$1 == "pid" && $2 == "nsa" { print $3 }' "$WORK/pairs")
python3 "$GRAPH" --each --hide fifo "$WORK/doc.json" >"$WORK/nofifo.dot"
python3 "$GRAPH" --each --hide fifo --around "$child" --depth 1 "$WORK/doc.json" >"$WORK/around.dot"
if python3 - "$WORK" "$child" "$nsa" "$here" <<'PY'; then
import sys
work, child, nsa = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
from graph_check import Dot
everything, near = Dot(work + "/nofifo.dot"), Dot(work + "/around.dot")
node = {pid: name for name, pid in everything.pids.items()}[child]
kept = {node}
for a, b, _ in everything.edges:
    if node in (a, b):
        kept |= {a, b}
for box in [k for k in kept if k in everything.boxes]:
    kept |= {x for a, b, _ in everything.edges if box in (a, b) for x in (a, b)}
want = sorted((a, b, sorted(v.items())) for a, b, v in everything.edges if a in kept and b in kept)
got = sorted((a, b, sorted(v.items())) for a, b, v in near.edges)
assert got == want, (got, want)
assert len(near.pids) > 1 and nsa not in near.pids.values(), near.pids
PY
    pass "--around --depth 1 keeps the child's neighbours and their edges"
else
    fail "--around"
fi

# Clusters: the namespace pair in its own network namespace's, the parent
# and child as a family (read from /proc; the document is this machine's).
if python3 "$here/graph_check.py" clusters "$WORK/all.dot" "$WORK/pairs"; then
    pass "network namespace and family clusters"
else
    fail "clusters"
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
assert svg.tag == ns + "svg" and "h0p" + sys.argv[2] in titles, titles
assert sum(1 for t in titles if "->" in (t or "")) > 10, titles
PY
        pass "dot -Tsvg renders it: $(grep -c '<g id="edge' "$WORK/all.svg") edges drawn"
    else
        fail "dot -Tsvg: $(cat "$WORK/dot.err")"
    fi
else
    echo "dot -Tsvg: skipped: graphviz is not installed (scripts/install-deps test)"
fi

cases_finish
