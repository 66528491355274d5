#!/usr/bin/env bash
# portspace-textfile, as the timer runs it, in a PID namespace of its own
# (it reads every process): a reader that reads the file again and again
# while it is rewritten never sees part of one; nothing is left behind; a
# cut-short exposition or a missing directory leaves the old file as it was
# and fails; under valgrind, -m leaves nothing behind.
# Usage: textfile.sh PORTSPACE FDHOLDER TEXTFILE-WRITER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/textfile.sh" "$@"

source "$here/../fixtures/harness.sh"
ps_init "$1" "$2"
WRITER=$3
# shellcheck source-path=SCRIPTDIR source=metrics_lib.sh
source "$here/metrics_lib.sh"

# Enough processes and names for a file of some size (one write of the
# tool's buffer would hide a writer that truncates first less well).
for i in 1 2 3 4 5 6; do
    holder_start holder --name "tf$i$(random_letters)" unix-unread:3,4=100 pipe:5,6 eventfd:7=1 \
        "epoll:8=3,7" socketpair:9,10 mqueue-r:11=1
done
dir=$PS_WORK/textfile
mkdir "$dir"
write() { (close_extra_fds; PORTSPACE=$PORTSPACE exec "$WRITER" "$dir") </dev/null; }
write >/dev/null 2>&1
verdict "first write: the file is in place" test -s "$dir/portspace.prom"
echo "file of $(wc -c <"$dir/portspace.prom") bytes"

# The reader: every read must be a whole exposition, from its first family
# to the closing "# EOF"; it counts reads and bad reads until told to stop.
first_line=$(head -n 1 "$dir/portspace.prom")
reader() {
    local reads=0 bad=0 text
    while [[ ! -e $PS_WORK/stop ]]; do
        text=$(cat "$dir/portspace.prom" 2>/dev/null)
        reads=$((reads + 1))
        if [[ ${text%%$'\n'*} != "$first_line" || ${text##*$'\n'} != "# EOF" ]]; then
            bad=$((bad + 1))
            printf '%s\n' "$text" >"$PS_WORK/bad.$bad"
        fi
    done
    echo "$reads $bad" >"$PS_WORK/reads"
}
reader &
reader_pid=$!
failures=0
for ((round = 0; round < 40; round++)); do
    write >/dev/null 2>>"$PS_WORK/writes.err" || failures=$((failures + 1))
done
touch "$PS_WORK/stop"
wait "$reader_pid"
read -r reads bad <"$PS_WORK/reads"
echo "40 writes, $reads reads while writing"
verdict "40 writes succeed" test "$failures" -eq 0
((failures == 0)) || cat "$PS_WORK/writes.err"
verdict "the reader read while the file was rewritten ($reads reads)" test "$reads" -gt 40
verdict "no read saw part of a file ($bad bad)" test "$bad" -eq 0
((bad == 0)) || head -c 300 "$PS_WORK/bad.1"
verdict "nothing but the file is left in the directory" test "$(ls -A "$dir")" = portspace.prom
verdict "the file is readable by node_exporter's user (0644)" \
    test "$(stat -c %a "$dir/portspace.prom")" = 644

# A tool that stops halfway: the old file stays, the writer fails.
cp "$dir/portspace.prom" "$PS_WORK/before"
cat >"$PS_WORK/half" <<'HALF'
#!/bin/sh
printf '# HELP portspace_report_duration_seconds cut\n'
exit 1
HALF
chmod +x "$PS_WORK/half"
(close_extra_fds; PORTSPACE=$PS_WORK/half exec "$WRITER" "$dir") </dev/null >/dev/null 2>"$PS_WORK/half.err"
status=$?
verdict "cut-short exposition: status 1, the old file kept, no temporary left" \
    test "$status" -eq 1 -a "$(ls -A "$dir")" = portspace.prom
verdict "cut-short exposition: the old file unchanged" cmp -s "$PS_WORK/before" "$dir/portspace.prom"
verdict "cut-short exposition: said on standard error" grep -q incomplete "$PS_WORK/half.err"

# A refused target is the tool's failure, but its exposition is whole: the
# file is replaced and the status is the tool's.
(close_extra_fds; PORTSPACE=$PORTSPACE exec "$WRITER" "$dir" "" ) </dev/null >/dev/null 2>&1
status=$?
verdict "failing target: status 1, the whole exposition written" \
    test "$status" -eq 1 -a "$(tail -n 1 "$dir/portspace.prom")" = "# EOF"

(close_extra_fds; PORTSPACE=$PORTSPACE exec "$WRITER" "$PS_WORK/nonexistent") </dev/null >/dev/null 2>&1
verdict "missing directory: a failure" test $? -ne 0
(close_extra_fds; exec "$WRITER") </dev/null >/dev/null 2>&1
verdict "no directory: usage, status 2" test $? -eq 2

# The tool under -m leaves nothing behind: valgrind finds no error, no leak
# and no descriptor open at exit that portspace opened itself, on every
# process, on one target, and on a run whose second target fails.
# valgrind cannot run a program built with the sanitizers (PS_SANITIZED=1),
# which check the same themselves.
if [[ ${PS_SANITIZED:-0} == 1 ]]; then
    skip_part "valgrind runs of -m" "the tool is built with the sanitizers, which valgrind cannot run"
elif command -v valgrind >/dev/null; then
    log=$PS_WORK/valgrind.log
    holder_name=$(cat "/proc/$holder/comm")
    while IFS='|' read -r want args; do
        # shellcheck disable=SC2086
        (close_extra_fds; exec valgrind --leak-check=full --track-fds=yes --error-exitcode=99 \
            --log-file="$log" "$PORTSPACE" -m $args) </dev/null >"$PS_WORK/vg.out" 2>/dev/null
        status=$?
        opened=$(grep -c 'Open file descriptor' "$log")
        inherited=$(grep -c '<inherited from parent>' "$log")
        verdict "under valgrind: -m $args: status $want, whole exposition, no error, leak or descriptor" \
            test "$status" -eq "$want" -a "$opened" -eq "$inherited" \
            -a "$(tail -n 1 "$PS_WORK/vg.out")" = "# EOF" \
            -a "$(grep -c 'ERROR SUMMARY: 0 errors' "$log")" -eq 1 \
            -a "$(grep -c 'definitely lost: [1-9]\|indirectly lost: [1-9]' "$log")" -eq 0
        ((status == want)) || cat "$log"
    done <<CASES
0|-a
0|$holder_name
1|$holder_name 999999
CASES
else
    skip_part "valgrind runs of -m" "valgrind is not installed"
fi

ps_finish
