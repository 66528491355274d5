#!/usr/bin/env python3
"""Checks on the DOT that examples/ipc-graph writes, by reading it back:
nodes (processes by "PID\\ncommand", boxes by their label) and edges.

    graph_check.py scene DOT LINES     the shared-object scene (graph_scene.py's lines)
    graph_check.py merged DOT EACH LINES   parallel channels: one edge x3, or three
    graph_check.py around DOT LINES DEPTH  which processes --around client0 keeps
    graph_check.py hosts DOT LINES     the client and server of two hosts joined
    graph_check.py clusters DOT LINES  endpair's namespace pair and family

Exits 1 with what differs.
"""
import collections
import re
import sys

NODE = re.compile(r'^\s*("(?:[^"\\]|\\.)*"|\w+) \[(.*)\];$')
EDGE = re.compile(r'^\s*("(?:[^"\\]|\\.)*"|\w+) -> ("(?:[^"\\]|\\.)*"|\w+) \[(.*)\];$')
ATTRIBUTE = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|[^,\s]+)')


def unquote(text):
    if text.startswith('"'):
        text = text[1:-1]
    return text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def attributes(text):
    return {key: unquote(value) for key, value in ATTRIBUTE.findall(text)}


class Dot:
    def __init__(self, path):
        self.labels, self.boxes, self.edges = {}, set(), []
        for line in open(path, encoding="utf-8"):
            edge = EDGE.match(line)
            if edge:
                a, b = unquote(edge.group(1)), unquote(edge.group(2))
                self.edges.append((a, b, attributes(edge.group(3))))
                continue
            node = NODE.match(line)
            if node and node.group(1) not in ("graph", "node", "edge"):
                values = attributes(node.group(2))
                name = unquote(node.group(1))
                self.labels[name] = values.get("label", name)
                if values.get("shape") == "box":
                    self.boxes.add(name)
        # The clusters each node is drawn in, outermost first.
        self.clusters, stack = collections.defaultdict(list), []
        for line in open(path, encoding="utf-8"):
            if line.strip().startswith("subgraph cluster_"):
                stack.append(None)
            elif line.strip() == "}" and stack:
                stack.pop()
            elif stack and stack[-1] is None and line.strip().startswith("graph [label="):
                stack[-1] = attributes(line.strip()[len("graph ["):])["label"]
            else:
                node = NODE.match(line)
                if node and stack:
                    self.clusters[unquote(node.group(1))] = list(stack)
        self.pids = {}
        for name, label in self.labels.items():
            first = label.split("\n")[0]
            if name not in self.boxes and first.isdigit():
                self.pids[name] = int(first)

    def who(self, name):
        """A process's PID, or "box" with its label."""
        return self.pids.get(name, "box:" + self.labels.get(name, name))

    def box(self, text):
        """The one box whose label has text."""
        found = [n for n in self.boxes if text in self.labels[n].split("\n")]
        if len(found) != 1:
            raise AssertionError("boxes labelled %r: %d %s" % (text, len(found), sorted(self.labels.values())))
        return found[0]

    def neighbours(self, name):
        """{(other, direction)} where direction is "out", "in" or "none"."""
        out = set()
        for a, b, values in self.edges:
            directed = values.get("dir") != "none"
            if a == name:
                out.add((self.who(b), "out" if directed else "none"))
            if b == name:
                out.add((self.who(a), "in" if directed else "none"))
        return out

    def texts(self):
        """Every label, head and tail label of the drawing, line by line."""
        out = []
        for name in self.labels:
            out.extend(self.labels[name].split("\n"))
        for _, _, values in self.edges:
            for key in ("label", "headlabel", "taillabel"):
                out.extend(values.get(key, "").split("\n"))
        return out


def roles(path):
    pids = {}
    for line in open(path):
        words = line.split()
        if words and words[0] == "pid":
            pids[words[1]] = int(words[2])
    return pids


def expect(got, want, what):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def scene(dot, lines):
    pids = roles(lines)
    parent, child, writer = pids["parent"], pids["child"], pids["writer"]
    clients = {pids["client%d" % n] for n in range(3)}
    texts = collections.Counter(dot.texts())
    # Each object's count once, with its unit, however many hold it.
    for count in ("7 B waiting", "counter 2", "3 messages", "3 connections waiting"):
        expect(texts[count], 1, "times %r is drawn" % count)
    for wrong in ("14 B waiting", "6 messages", "counter 6", "counter 4", "6 connections waiting"):
        expect(texts[wrong], 0, "times %r is drawn" % wrong)
    # The shared TCP socket: a box held by parent and child, joined to the writer.
    shared = dot.box("7 B waiting")
    expect(dot.neighbours(shared), {(parent, "none"), (child, "none"), (writer, "none")}, "shared socket's edges")
    # The eventfd: one box, held by the three.
    counter = dot.box("counter 2")
    expect(dot.neighbours(counter), {(parent, "none"), (child, "none"), (writer, "none")}, "eventfd's edges")
    # The queue: the writer sends into it, parent and child receive from it.
    queue = dot.box("3 messages")
    expect(dot.neighbours(queue), {(writer, "in"), (parent, "out"), (child, "out")}, "queue's edges")
    # The listener: one box, its holder, and each waiting client pointing at it.
    listener = dot.box("3 connections waiting")
    port = [l for l in open(lines) if l.startswith("port ")][0].split()[1]
    expect("127.0.0.1:" + port in dot.labels[listener].split("\n"), True, "listener's address in its box")
    expect(dot.neighbours(listener), {(parent, "none")} | {(c, "in") for c in clients}, "listener's edges")
    # Both ends of a pair in both processes: one box, with the count of the end it waits at.
    pair = dot.box("unix stream pair")
    expect(dot.labels[pair].split("\n")[1:], ["both ends in each", "one end: 4 B waiting"], "pair's box")
    expect(dot.neighbours(pair), {(parent, "none"), (child, "none")}, "pair's edges")
    # No client is drawn as talking to an address outside.
    outside = [n for n in dot.labels if dot.labels[n].endswith(":" + port) and n != listener]
    expect(outside, [], "boxes of the listener's address besides the listener")


def merged(dot, each, lines):
    pids = roles(lines)
    writer, child = pids["writer"], pids["child"]
    streams = [(a, b, v) for a, b, v in dot.edges
               if {dot.who(a), dot.who(b)} == {writer, child} and v.get("label", "").startswith("unix stream")]
    if each == "each":
        expect(len(streams), 3, "unix stream edges between writer and child with --each")
        labels = sorted(v["label"] for _, _, v in streams)
        expect(labels, ["unix stream"] * 3, "their labels")
    else:
        expect(len(streams), 1, "unix stream edges between writer and child")
        expect(streams[0][2]["label"], "unix stream x3", "its label")
    # The 5 bytes wait at the child's end, once.
    ends = []
    for a, b, values in streams:
        for node, key in ((a, "taillabel"), (b, "headlabel")):
            if values.get(key):
                ends.append((dot.who(node), values[key]))
    expect(ends, [(child, "5 B waiting")], "counts at the ends of the socket pairs")


def around(dot, lines, depth):
    pids = roles(lines)
    kept = set(dot.pids.values())
    clients = {pids["client%d" % n] for n in range(3)}
    near = clients | {pids["parent"]}
    if depth == "1":
        expect(kept, near, "processes within 1 of client0")
    else:
        missing = (near | {pids["child"], pids["writer"]}) - kept
        expect(missing, set(), "processes within 2 of client0 that are not drawn")


def hosts(dot, lines):
    """LINES: "server PID", "client PID", "port PORT" of the two hosts
    (server on the second document, client on the first)."""
    facts = dict(line.split() for line in open(lines) if line.strip())
    server, client, port = int(facts["server"]), int(facts["client"]), facts["port"]
    server_node = "h1p%d" % server
    client_node = "h0p%d" % client
    expect((dot.pids.get(server_node), dot.pids.get(client_node)), (server, client), "server and client nodes")
    joined = [(a, v) for a, b, v in dot.edges if {a, b} == {server_node, client_node}]
    expect(len(joined), 1, "edges between the client on one host and the server on the other")
    tail, values = joined[0]
    expect(port in values["label"], True, "the service's port on the edge: %r" % values["label"])
    at_server = values.get("taillabel" if tail == server_node else "headlabel", "")
    at_client = values.get("headlabel" if tail == server_node else "taillabel", "")
    expect((at_server, at_client), ("5 B waiting", ""), "bytes waiting at the server's end, none at the client's")
    waiting = [n for n in dot.boxes if "1 connection waiting" in dot.labels[n].split("\n")]
    expect(len(waiting), 1, "boxes of the server's listener with the client's second connection")
    expect(dot.neighbours(waiting[0]), {(server, "none"), (client, "in")}, "listener's edges")
    outside = [n for n in dot.labels if n.startswith("address:")]
    expect(outside, [], "addresses drawn outside")


def clusters(dot, lines):
    """endpair's pair in a network namespace of its own: a cluster of that
    namespace holds both, and neither parent nor child; parent and child are
    a family."""
    pids = roles(lines)
    where = {pid: dot.clusters.get(name, []) for name, pid in dot.pids.items()}
    namespace = lambda pid: [c for c in where.get(pid, []) if c.startswith("network namespace ")]
    if "nsa" in pids:
        expect(len(namespace(pids["nsa"])), 1, "network namespace clusters around nsa")
        expect(namespace(pids["nsa"]), namespace(pids["nsb"]), "nsb's namespace cluster")
        expect(namespace(pids["nsa"]) != namespace(pids["parent"]), True, "nsa and parent apart")
    family = [c for c in where.get(pids["child"], []) if c.endswith(" and children")]
    expect(family, ["%d endpair and children" % pids["parent"]], "the child's family cluster")


def main(argv):
    try:
        if argv[0] == "scene":
            scene(Dot(argv[1]), argv[2])
        elif argv[0] == "merged":
            merged(Dot(argv[1]), argv[2], argv[3])
        elif argv[0] == "around":
            around(Dot(argv[1]), argv[2], argv[3])
        elif argv[0] == "hosts":
            hosts(Dot(argv[1]), argv[2])
        elif argv[0] == "clusters":
            clusters(Dot(argv[1]), argv[2])
        else:
            sys.exit("graph_check.py: no check %r" % argv[0])
    except AssertionError as error:
        print("graph_check.py %s: %s" % (argv[0], error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
