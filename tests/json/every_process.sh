#!/usr/bin/env bash
# -a in a PID namespace of its own, so that it sees only this test's
# processes: every process in process-ID order, each section exactly the
# report of that process named by number, as tables and as JSON; then as user
# nobody, where root's processes are refused: a diagnostic for each, the run
# goes on, status 0.
# Usage: every_process.sh PORTSPACE FDHOLDER SCHEMA
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"

# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/every_process.sh" "$@"

source "$here/../fixtures/harness.sh"
ps_init "$1" "$2"
SCHEMA=$3

holder_start h1 --name "ps$(random_letters)" pipe:3,4 socketpair:5,6 eventfd:7=2 "epoll:8=3,7"
holder_start h2 --name "ps$(random_letters)" fifo-r:3 unix-listen:4=2
(close_extra_fds; exec sleep 600) </dev/null >/dev/null 2>&1 &
sleeper=$!

# every FILE CMD...: runs CMD (a portspace -a) into FILE (standard error into
# FILE.err), and stores its pid in $self and its status in $status.
# $sorted is then the process IDs it should have reported: this test's and
# its own.
every() {
    local file=$1
    shift
    (close_extra_fds; exec "$@") </dev/null >"$file" 2>"$file.err" &
    self=$!
    wait "$self"
    status=$?
    mapfile -t sorted < <(printf '%s\n' 1 "$h1" "$h2" "$sleeper" "$self" | sort -n)
}

# expected_tables OPTION: each process's own report (with OPTION, - for
# none), the tool's own (standard streams that are no channels) an empty table.
expected_tables() {
    local first=1 p options=()
    [[ $1 == - ]] || options=("$1")
    for p in "${sorted[@]}"; do
        ((first)) || echo
        first=0
        if ((p == self)); then
            printf "Mach ports for '%s' (%s):\n\n" "$p" "$p"
            printf '    Name     Send  Receive SendOnce  PortSet DeadName DNR'
            [[ $1 == -w ]] && printf ' flg    seqno  mscount   qlimit msgcount sorights     pset'
            printf '\n    ----     ----  ------- --------  ------- -------- ---'
            [[ $1 == -w ]] && printf ' ---    -----  -------   ------ -------- --------     ----'
            printf '\n'
        else
            (close_extra_fds; exec "$PORTSPACE" "${options[@]}" "$p") </dev/null 2>/dev/null
        fi
    done
}

for option in - -w; do
    if [[ $option == -w ]]; then
        every "$PS_WORK/tables" "$PORTSPACE" -a -w
    else
        every "$PS_WORK/tables" "$PORTSPACE" -a
    fi
    # In a subshell, so that process 1 (this shell) keeps its descriptors.
    (expected_tables "$option") >"$PS_WORK/tables.want"
    PS_CASES=$((PS_CASES + 1))
    if ((status == 0)) && cmp -s "$PS_WORK/tables.want" "$PS_WORK/tables" && [[ ! -s $PS_WORK/tables.err ]]; then
        echo "ok   -a $option: every process in order, each as named by number"
    else
        echo "--- status $status, stderr: $(cat "$PS_WORK/tables.err")"
        diff -u "$PS_WORK/tables.want" "$PS_WORK/tables"
        echo "FAIL -a $option: every process in order, each as named by number"
        PS_FAILED=$((PS_FAILED + 1))
    fi
done

# The document: the same processes, each entry that of -j PID.
every "$PS_WORK/every.json" "$PORTSPACE" -a -j
for p in "${sorted[@]}"; do
    ((p == self)) || (close_extra_fds; exec "$PORTSPACE" -j "$p") </dev/null >"$PS_WORK/one.$p.json"
done
PS_CASES=$((PS_CASES + 1))
if ((status == 0)) && python3 - "$PS_WORK" "$self" "${sorted[@]}" <<'PY'; then
import json, sys
work, self, pids = sys.argv[1], int(sys.argv[2]), [int(p) for p in sys.argv[3:]]
doc = json.load(open(work + "/every.json"))
assert [e["pid"] for e in doc] == pids, [e["pid"] for e in doc]
for entry in doc:
    assert entry["target"] == str(entry["pid"]) and entry["error"] == 0, entry
    # The command name of the process table, which -j PID does not carry.
    command = entry.pop("command")
    assert command == ("portspace" if entry["pid"] == self else open("/proc/%d/comm" % entry["pid"]).read().rstrip("\n")), (command, entry)
    if entry["pid"] == self:
        assert entry["rows"] == [], entry
    else:
        assert [entry] == json.load(open("%s/one.%d.json" % (work, entry["pid"]))), entry
PY
    echo "ok   -a -j: one entry per process in order, each that of -j PID"
else
    echo "FAIL -a -j: one entry per process in order, each that of -j PID (status $status)"
    PS_FAILED=$((PS_FAILED + 1))
fi
if python3 -c 'import jsonschema' 2>/dev/null; then
    PS_CASES=$((PS_CASES + 1))
    if python3 "$here/json_check.py" valid "$SCHEMA" "$PS_WORK/every.json"; then
        echo "ok   -a -j: valid document"
    else
        echo "FAIL -a -j: valid document"
        PS_FAILED=$((PS_FAILED + 1))
    fi
fi

# As nobody: root's processes are refused, each with its diagnostic, and the
# run reports nobody's own process and ends with status 0.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if (($(id -u) == 0)) && "${as_nobody[@]}" true 2>/dev/null; then
    shared=$(mktemp -d "${TMPDIR:-/tmp}/portspace-every.XXXXXX")
    cp "$PORTSPACE" "$shared/portspace"
    chmod 755 "$shared" "$shared/portspace"
    for form in table json; do
        options=()
        [[ $form == json ]] && options=(-j)
        every "$PS_WORK/nobody.$form" "${as_nobody[@]}" "$shared/portspace" -a "${options[@]}"
        # setpriv execs portspace in its own process: $self is the tool.
        want_err=""
        for p in "${sorted[@]}"; do
            ((p == self)) || want_err+="portspace: Could not attach to process $p (0x000005)."$'\n'
        done
        PS_CASES=$((PS_CASES + 1))
        if ((status == 0)) && [[ $(cat "$PS_WORK/nobody.$form.err"; echo x) == "${want_err}x" ]] &&
            python3 - "$PS_WORK/nobody.$form" "$form" "$self" "${sorted[@]}" <<'PY'; then
import json, re, sys
path, form, self, pids = sys.argv[1], sys.argv[2], int(sys.argv[3]), [int(p) for p in sys.argv[4:]]
text = open(path).read()
if form == "json":
    doc = json.loads(text)
    assert [e["pid"] for e in doc] == pids, doc
    for e in doc:
        want = (0, []) if e["pid"] == self else (5, None)
        assert (e["error"], e["rows"]) == want, e
else:
    heads = [int(p) for p in re.findall(r"^Mach ports for '\d+' \((\d+)\):$", text, re.M)]
    assert heads == pids, heads
    assert text.count("    Name     Send") == 1, text
PY
            echo "ok   -a as nobody ($form): root's processes refused, the run goes on, status 0"
        else
            echo "--- status $status, stderr:"
            cat "$PS_WORK/nobody.$form.err"
            echo "FAIL -a as nobody ($form): root's processes refused, the run goes on, status 0"
            PS_FAILED=$((PS_FAILED + 1))
        fi
    done
    rm -rf "$shared"
else
    echo "as nobody: skipped: needs root and setpriv"
fi

# Nothing left behind on the paths that read every process: no memory, no
# descriptor of the tool's own open at exit, no error.
# valgrind cannot run a program built with the sanitizers (PS_SANITIZED=1).
if command -v valgrind >/dev/null && [[ ${PS_SANITIZED:-0} != 1 ]]; then
    for args in "-a -e -j" "-a -w -e"; do
        log=$PS_WORK/valgrind.log
        # shellcheck disable=SC2086
        every "$PS_WORK/valgrind.out" valgrind --leak-check=full --track-fds=yes --error-exitcode=1 \
            --log-file="$log" "$PORTSPACE" $args
        opened=$(grep -c 'Open file descriptor' "$log")
        inherited=$(grep -c '<inherited from parent>' "$log")
        PS_CASES=$((PS_CASES + 1))
        if ((status == 0 && opened == inherited)) && grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
            echo "ok   $args under valgrind: no leak, no descriptor left open"
        else
            echo "--- status $status"
            cat "$log"
            echo "FAIL $args under valgrind: no leak, no descriptor left open"
            PS_FAILED=$((PS_FAILED + 1))
        fi
    done
else
    echo "valgrind: skipped: not installed, or a sanitizer build"
fi

kill "$sleeper"
ps_finish
