#!/usr/bin/env python3
"""Checks for portspace -j output (standard library and python3-jsonschema).

  json_check.py same TABLE JSON      the wide tables (portspace -w) and the
                                     document (portspace -j) of the same
                                     targets hold the same numbers
  json_check.py ends TABLE JSON      the tables of -e (without -w) and the
                                     document of -e -j of the same targets
                                     name the same identities, ends and
                                     unreadable counts
  json_check.py valid SCHEMA JSON... every document is valid
  json_check.py planted SCHEMA JSON  the document is valid, and each planted
                                     wrong type or missing member makes it
                                     invalid
"""
import copy
import json
import re
import sys

RIGHTS = ["send", "receive", "send_once", "port_set", "dead_name"]
COUNTERS = ["seqno", "mscount", "qlimit", "msgcount", "sorights", "pset"]
HEADING = re.compile(r"^Mach ports for '(.*)' \((-?\d+)\):$")


def parse_tables(text):
    """Targets of wide output: [(target, pid, rows)], each row a dict shaped
    like a JSON row. Cells stand in fixed columns as long as no value is wider
    than its cell, which the callers' fixtures guarantee."""
    targets, rows, row = [], None, None
    for line in text.split("\n"):
        heading = HEADING.match(line)
        if heading:
            rows = []
            targets.append((heading.group(1), int(heading.group(2)), rows))
            continue
        if rows is None or not line or line.lstrip().startswith(("Name", "----")):
            continue
        name_cell = line[0:9].strip()
        if not name_cell:  # a further line of members
            row["members"] += [int(word, 16) for word in line[62:].split()]
            continue
        name = int(name_cell, 16) if name_cell != "0" else 0
        row = {"name": name, "hex": name_cell}
        for index, right in enumerate(RIGHTS):
            cell = line[9 + 9 * index:17 + 9 * index].strip()
            row[right] = 0 if cell == "" else None if cell == "???" else int(cell)
        row["dnr"] = line[54:57] == "yes"
        wide = line[58:]
        if row["port_set"] != 0:
            if wide.startswith("???"):
                row["members"] = None
            else:
                row["members"] = [int(word, 16) for word in wide.split()]
        elif row["receive"] != 0:
            fields = wide.split()
            if fields[0] == "???":
                row["status"] = None
            else:
                row["status"] = {"flags": fields[0]}
                # A counter the kernel gave no number for is "???" alone.
                row["status"].update(
                    (key, None if cell == "???" else int(cell))
                    for key, cell in zip(COUNTERS, fields[1:7]))
        rows.append(row)
    return targets


def same(table_path, json_path):
    tables = parse_tables(open(table_path, encoding="utf-8", errors="replace").read())
    document = json.load(open(json_path, encoding="utf-8"))
    problems = []
    if len(tables) != len(document):
        problems.append("%d tables, %d entries" % (len(tables), len(document)))
    for (target, pid, rows), entry in zip(tables, document):
        if entry["error"] != 0:
            problems.append("%s: error %s" % (target, entry["error"]))
            continue
        if (target, pid) != (entry["target"], entry["pid"]):
            problems.append("heading %r (%d), entry %r (%s)" % (target, pid, entry["target"], entry["pid"]))
        if rows != entry["rows"]:
            for want, got in zip(rows, entry["rows"]):
                if want != got:
                    problems.append("%s: table %s, JSON %s" % (target, want, got))
            if len(rows) != len(entry["rows"]):
                problems.append("%s: %d rows, %d in JSON" % (target, len(rows), len(entry["rows"])))
    for problem in problems:
        print(problem)
    count = sum(len(rows) for _, _, rows in tables)
    print("%d targets, %d rows compared" % (len(tables), count))
    return not problems and count > 0


END = re.compile(r"^(-?\d+) \((.*)\) (0x[0-9a-f]+|0)$")


def parse_endpoints(suffix):
    """What -e writes behind a row: two blanks, the identity (or -), the
    other ends after " -> ", a remote address, " (N unreadable)"."""
    text = suffix[2:]
    if text == "???":
        return None
    unreadable = 0
    count = re.search(r" \((\d+) unreadable\)$", text)
    if count:
        unreadable = int(count.group(1))
        text = text[:count.start()]
    identity, _, rest = text.partition(" -> ")
    ends, remote = [], None
    for item in rest.split(", ") if rest else []:
        end = END.match(item)
        if end:
            ends.append({"pid": int(end.group(1)), "command": end.group(2), "name": int(end.group(3), 16)})
        else:
            remote = item
    return {"identity": None if identity == "-" else identity, "remote": remote,
            "ends": ends, "unreadable": unreadable}


def same_ends(table_path, json_path):
    lines = open(table_path, encoding="utf-8", errors="replace").read().split("\n")
    document = json.load(open(json_path, encoding="utf-8"))
    table = {}
    pid = None
    for line in lines:
        heading = HEADING.match(line)
        if heading:
            pid = int(heading.group(2))
        elif pid is not None and re.match(r"^ *(0x[0-9a-f]+|0) ", line[0:9] + " "):
            name = line[0:9].strip()
            table[(pid, int(name, 16) if name != "0" else 0)] = parse_endpoints(line[58:])
    got = {(entry["pid"], row["name"]): row.get("endpoints", "missing")
           for entry in document for row in entry["rows"] or []}
    # With -a each run also reports itself, under a pid of its own.
    table_pids, json_pids = {p for p, _ in table}, {p for p, _ in got}
    if len(table_pids - json_pids) > 1 or len(json_pids - table_pids) > 1:
        print("processes differ: %s, %s" % (sorted(table_pids), sorted(json_pids)))
        return False
    common = table_pids & json_pids
    table = {key: value for key, value in table.items() if key[0] in common}
    got = {key: value for key, value in got.items() if key[0] in common}
    problems = ["%s: table %s, JSON %s" % (key, table.get(key), got.get(key))
                for key in sorted(set(table) | set(got)) if table.get(key) != got.get(key)]
    for problem in problems:
        print(problem)
    print("%d rows' endpoints compared" % len(table))
    return not problems and len(table) > 0


def validator(schema_path):
    import jsonschema
    schema = json.load(open(schema_path, encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def valid(schema_path, json_paths):
    check = validator(schema_path)
    ok = True
    for path in json_paths:
        errors = list(check.iter_errors(json.load(open(path, encoding="utf-8"))))
        for error in errors[:5]:
            print("%s: %s at %s" % (path, error.message, list(error.absolute_path)))
        ok = ok and not errors
    return ok


def first_row(document, where):
    for entry in document:
        for row in entry["rows"] or []:
            if where(row):
                return row
    raise SystemExit("planted: the document has no row to plant into")


def plantings(document):
    """(what, document with one fault planted)."""
    def plant(what, change):
        planted = copy.deepcopy(document)
        change(planted)
        return what, planted

    def set_in(where, key, value):
        return lambda doc: first_row(doc, where).__setitem__(key, value)

    def set_status(key, value):
        return lambda doc: first_row(doc, lambda r: r.get("status")).get("status").__setitem__(key, value)

    def drop(key):
        return lambda doc: first_row(doc, lambda r: True).pop(key)

    any_row = lambda r: True
    yield plant("count as a string", set_in(any_row, "send", "1"))
    yield plant("negative count", set_in(any_row, "receive", -1))
    yield plant("name as a string", set_in(any_row, "name", "0x3"))
    yield plant("hex not as the table writes it", set_in(any_row, "hex", "0X3"))
    yield plant("dnr as a number", set_in(any_row, "dnr", 0))
    yield plant("flags as a number", set_status("flags", 3))
    yield plant("flags with a wrong letter", set_status("flags", "-PN"))
    yield plant("counter as a float", set_status("msgcount", 1.5))
    yield plant("member as a string", set_in(lambda r: r.get("members"), "members", ["7"]))
    yield plant("missing right", drop("dead_name"))
    yield plant("unknown member", set_in(any_row, "colour", "blue"))
    yield plant("rows as an object", lambda doc: doc[0].__setitem__("rows", {}))
    yield plant("pid as a string", lambda doc: doc[0].__setitem__("pid", "42"))
    yield plant("error missing", lambda doc: doc[0].pop("error"))
    yield "document not an array", {"entries": copy.deepcopy(document)}


def planted(schema_path, json_path):
    check = validator(schema_path)
    document = json.load(open(json_path, encoding="utf-8"))
    ok = True
    if not check.is_valid(document):
        print("the real document is not valid")
        ok = False
    for what, wrong in plantings(document):
        if check.is_valid(wrong):
            print("planted %s: still valid" % what)
            ok = False
        else:
            print("planted %s: invalid, as it should be" % what)
    return ok


def main(argv):
    if len(argv) == 4 and argv[1] == "same":
        return same(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "ends":
        return same_ends(argv[2], argv[3])
    if len(argv) >= 4 and argv[1] == "valid":
        return valid(argv[2], argv[3:])
    if len(argv) == 4 and argv[1] == "planted":
        return planted(argv[2], argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv) else 1)
