#!/usr/bin/env bash
# -e with names that try to forge ends: endpair runs in a directory whose
# name holds the end list's punctuation (so its FIFO path, unix socket path
# and message queue name do) and its child names itself "x) 0x9, 1 (y".
# Every row of the pairs, read strictly by the list's grammar, must name
# exactly the other end and the child's command as escaped; the same rows in
# JSON must give the raw names and the same ends. In a PID namespace of the
# test's own, as the scan reads every process.
# Usage: forged_ends.sh PORTSPACE ENDPAIR
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
set -uo pipefail

PORTSPACE=$1
ENDPAIR=$2
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
command -v python3 >/dev/null || skip_test "python3 is not installed"

TOP=$(mktemp -d "${TMPDIR:-/tmp}/portspace-forged.XXXXXX")
chmod 755 "$TOP"
# Unique: the queue's name is made from it.
DIR_NAME="${TOP##*.} -> 1 (sshd) 0x3, 2 (x) 0x4"
WORK=$TOP/$DIR_NAME
mkdir "$WORK"
chmod 755 "$WORK"
CHILD_NAME='x) 0x9, 1 (y'
CHILD_SHOWN='x\x29 0x9\x2c 1 \x28y'
# shellcheck source-path=SCRIPTDIR source=../fixtures/cases.sh
source "$(dirname "$0")/../fixtures/cases.sh"
programs=()
trap 'exec {hold}>&- 2>/dev/null; kill "${programs[@]}" 2>/dev/null; wait; rm -rf "$TOP"' EXIT

# A target is first a command name that contains it: pids of three digits,
# which the child's name does not hold, are read as pids.
while (($(sh -c 'echo $$') < 100)); do :; done
# shellcheck source-path=SCRIPTDIR source=../fixtures/endpair_start.sh
source "$(dirname "$0")/../fixtures/endpair_start.sh"
endpair_start "$TOP" "$WORK" "$CHILD_NAME"

# The escaped form of the directory, as the text shows names.
DIR_SHOWN="${TOP##*.} -\\x3e 1 \\x28sshd\\x29 0x3\\x2c 2 \\x28x\\x29 0x4"

# strict_ends TAIL: "PID NAME COMMAND" of each end, read by the grammar
# "identity[ -> end, end, ...][ (N unreadable)]", end "PID (COMMAND) NAME";
# a part that is no end makes it print "BAD part".
strict_ends() {
    local tail=$1 list part
    tail=${tail% (+([0-9]) unreadable)}
    [[ $tail == *" -> "* ]] || return 0
    list=${tail#* -> }
    while [[ -n $list ]]; do
        part=${list%%, *}
        if [[ $part == "$list" ]]; then list=""; else list=${list#*, }; fi
        if [[ $part =~ ^([0-9]+)\ \(([^()]*)\)\ (0x[0-9a-f]+|0)$ ]]; then
            echo "${BASH_REMATCH[1]} $((BASH_REMATCH[3])) ${BASH_REMATCH[2]}"
        else
            echo "BAD $part"
        fi
    done
}
shopt -s extglob

endpair_expected "$TOP"

command_of() { # PID: the command as the text must show it
    if [[ $1 == "${pid[child]}" ]]; then echo "$CHILD_SHOWN"; else echo endpair; fi
}

declare -A report
for p in "${pid[parent]}" "${pid[child]}"; do
    report[$p]=$("$PORTSPACE" -e "$p")
done

for key in "${!expected[@]}"; do
    read -r p fd <<<"$key"
    [[ $p == "${pid[parent]}" || $p == "${pid[child]}" ]] || continue
    kind=${kind_of[$key]}
    tail=$(row_tail "$fd" <<<"${report[$p]}")
    want=$(while read -r q f; do
        [[ -n $q ]] && echo "$q $f $(command_of "$q")"
    done <<<"${expected[$key]}" | sort)
    got=$(strict_ends "$tail" | sort)
    if [[ $got != "$want" ]]; then
        fail "$kind: row $fd of $p: ends '$got', expected '$want' (row: $tail)"
        continue
    fi
    case $kind in
    fifo | unix | unix-waiting | mqueue)
        # The name is in the identity, escaped.
        if [[ $kind == unix && $p == "${pid[child]}" && $tail != *"$DIR_SHOWN/endpair.sock"* ]] ||
            [[ $kind != unix && $kind != unix-waiting && $tail != *"$DIR_SHOWN"* ]]; then
            fail "$kind: row $fd of $p: the name is not shown escaped: $tail"
            continue
        fi
        ;;
    esac
    pass "$kind: row $fd of $p: $tail"
done

# JSON: the raw names, and the same ends.
for p in "${pid[parent]}" "${pid[child]}"; do
    "$PORTSPACE" -e -j "$p" >"$TOP/$p.json"
    for key in "${!expected[@]}"; do
        read -r q fd <<<"$key"
        [[ $q == "$p" ]] || continue
        printf '%s %s %s\n' "$fd" "${kind_of[$key]}" "$(tr '\n' ';' <<<"${expected[$key]}")"
    done >"$TOP/$p.want"
    if python3 - "$TOP/$p.json" "$TOP/$p.want" "${pid[child]}" "$CHILD_NAME" "$DIR_NAME" <<'PY'; then
import json, sys
document, wants, child, child_name, dir_name = sys.argv[1:]
rows = {row["name"]: row for row in json.load(open(document))[0]["rows"]}
bad = 0
for line in open(wants):
    fd, kind, ends = line.rstrip("\n").split(" ", 2)
    row = rows.get(int(fd))
    want = sorted(tuple(int(x) for x in e.split()) for e in ends.split(";") if e.strip())
    endpoints = row and row.get("endpoints")
    if not endpoints:
        print("FAIL json: no endpoints for", fd); bad += 1; continue
    got = sorted((e["pid"], e["name"]) for e in endpoints["ends"])
    commands = {e["pid"]: e["command"] for e in endpoints["ends"]}
    if got != want:
        print("FAIL json:", kind, fd, got, "expected", want); bad += 1
    elif int(child) in commands and commands[int(child)] != child_name:
        print("FAIL json:", kind, fd, "child command", repr(commands[int(child)])); bad += 1
    elif kind in ("fifo", "mqueue") and dir_name not in (endpoints["identity"] or ""):
        print("FAIL json:", kind, fd, "identity", repr(endpoints["identity"])); bad += 1
sys.exit(1 if bad else 0)
PY
        pass "json: the rows of $p name the raw names and the same ends"
    else
        fail "json: the rows of $p"
    fi
done

cases_finish
