#!/usr/bin/env bash
# -j on real processes: the document holds every number of the wide table of
# the same fixture, is valid by doc/portspace.schema.json in success and in
# every kind of failure, and stays valid for a command name of hostile bytes;
# a planted wrong type makes it invalid. Exit status and diagnostics are those
# of the table.
# Usage: json.sh PORTSPACE FDHOLDER SCHEMA
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=../e2e/holder.sh
source "$(dirname "$0")/../e2e/holder.sh"
SCHEMA=$3
CHECK=(python3 "$(dirname "$0")/json_check.py")
ps_init "$1" "$2"
python3 -c 'import jsonschema' 2>/dev/null || {
    source "$(dirname "$0")/../fixtures/skip.sh"
    skip_test "python3-jsonschema is not installed (scripts/install-deps test)"
}

# verdict NAME COMMAND...: one case that passes when COMMAND succeeds.
verdict() {
    local name=$1 output
    shift
    PS_CASES=$((PS_CASES + 1))
    if output=$("$@" 2>&1); then
        echo "ok   $name"
    else
        printf '%s\n' "$output"
        echo "FAIL $name"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

name="ps$(random_letters)"
e2e_holder_start pid "$name"
other="ps$(random_letters)"
holder_start pid2 --name "$other" pipe:3,4 socketpair:5,6 eventfd:7=9 "epoll:8=3,5,7" unix-listen:9=3

docs=()
# doc NAME ARGS...: runs portspace -j ARGS into $PS_WORK/NAME.json.
doc() {
    local file=$PS_WORK/$1.json
    shift
    (close_extra_fds; exec "$PORTSPACE" "$@") </dev/null >"$file" 2>/dev/null
    docs+=("$file")
}

# The table and the document of the same targets, by name and by number.
"$PORTSPACE" -w "$name" "$pid2" </dev/null >"$PS_WORK/tables.txt" 2>&1
doc holders -j "$name" "$pid2"
verdict "every number of the tables is in the document" \
    "${CHECK[@]}" same "$PS_WORK/tables.txt" "$PS_WORK/holders.json"

# Failures: the document is still whole, with the failure in it.
doc own -j
doc lookup -j "$name" "zz$(random_letters)q"
doc attach -j +2147483647
doc empty -j ""
doc after -j "$pid2" "" "$name"
verdict "documents of successes and failures are valid" "${CHECK[@]}" valid "$SCHEMA" "${docs[@]}"

PS_SUBST_PID=$pid2
# Status and standard error as the table's; stdout's entries checked by shape.
check "second target fails: status 1, the table's diagnostic" 1 \
    "$(out_of cat "$PS_WORK/after.json")" "$(golden 'portspace: Failed with error 22.
')" -- -a portspace "$PORTSPACE" -j "$pid2" "" "$name"
verdict "after a failing target no entry follows" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert [e["error"] for e in doc] == [0, 22], doc
assert doc[1] == {"target": "", "pid": None, "rows": None, "error": 22}, doc[1]
' "$PS_WORK/after.json"
check "attach fails: the attach message" 1 \
    "$(golden '[
{"target":"+2147483647","pid":2147483647,"rows":null,"error":5}
]
')" "$(golden 'portspace: Could not attach to process 2147483647 (0x000005).
portspace: Failed with error 5.
')" -- -a portspace "$PORTSPACE" -j +2147483647
check "lookup fails" 1 "$(golden '[
{"target":"zzz","pid":null,"rows":null,"error":22}
]
')" "$(golden 'portspace: Failed with error 22.
')" -- -a portspace "$PORTSPACE" -j zzz

# -w changes nothing in the document: it always holds the wide columns.
doc wide -w -j "$name"
doc narrow -j "$name"
verdict "-w -j is -j" cmp "$PS_WORK/wide.json" "$PS_WORK/narrow.json"

# A command name of quote, backslash, control, DEL, invalid and valid UTF-8
# bytes: valid JSON and UTF-8, and each invalid byte is the character of its
# number.
hostile=$'q"\\\x01\x7f\xff\xc3\xa9\xe2\x82'
holder_start pid3 --name "$hostile" pipe:3,4
doc hostile -j "$hostile"
verdict "hostile command name: valid, UTF-8, mapped" python3 -c '
import codecs, json, sys
raw = open(sys.argv[1], "rb").read()
text = raw.decode("utf-8")  # fails on invalid UTF-8
assert all(c >= " " and c != "\x7f" for c in text.replace("\n", "")), "raw control character"
codecs.register_error("bynumber", lambda e: ("".join(map(chr, e.object[e.start:e.end])), e.end))
want = sys.argv[2].encode("utf-8", "surrogateescape").decode("utf-8", "bynumber")
doc = json.loads(text)
assert doc[0]["target"] == want, (doc[0]["target"], want)
assert doc[0]["pid"] == int(sys.argv[3]) and doc[0]["error"] == 0, doc
' "$PS_WORK/hostile.json" "$hostile" "$pid3"
verdict "the hostile document is valid" "${CHECK[@]}" valid "$SCHEMA" "$PS_WORK/hostile.json"

verdict "a planted wrong type makes the document invalid" \
    "${CHECK[@]}" planted "$SCHEMA" "$PS_WORK/holders.json"

ps_finish
