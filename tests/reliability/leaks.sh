#!/usr/bin/env bash
# No memory and no descriptor left behind, on the command-line paths and on
# targets that change or exit under the report: every run is made under
# valgrind (--leak-check=full --track-fds=yes) in the normal build, and with
# LeakSanitizer and the descriptor audit in the sanitizer build, where
# valgrind cannot run.
# Usage: leaks.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../e2e/holder.sh
source "$(dirname "$0")/../e2e/holder.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
rel_init "$@"

if ((!SANITIZE)) && ! command -v valgrind >/dev/null; then
    skip_test "valgrind is not installed"
fi

x=$(random_letters)
e2e_holder_start holder "lh$x"
holder_start other1 --name "am${x}a" pipe:3,4
holder_start other2 --name "am${x}b" socketpair:3,4
rel_start churning "lc$x" "$CHURN" --count 64
missing=999999
some_command_contains "$missing" && missing=9999999

out=$PS_WORK/out err=$PS_WORK/err log=$PS_WORK/valgrind.log
# leak_case STATUSES ARGS...: one run; its status is one of STATUSES ("0",
# "1" or "01"), and nothing leaked.
leak_case() {
    local statuses=$1 name
    shift
    name="no arguments "
    (($# > 0)) && name=$(printf "'%s' " "$@")
    PS_CASES=$((PS_CASES + 1))
    if ((SANITIZE)); then
        rel_run "$out" "$err" "$@"
        if [[ $statuses != *"$REL_STATUS"* ]] ||
            grep -qE 'LeakSanitizer|AddressSanitizer|runtime error|fd_audit' "$err"; then
            rel_fail "$name" "$out" "$err"
            return
        fi
    else
        (close_extra_fds; exec valgrind -q --leak-check=full --show-leak-kinds=all \
            --errors-for-leak-kinds=all --track-fds=yes --error-exitcode=1 --log-file="$log" \
            "$PORTSPACE" "$@") </dev/null >"$out" 2>"$err"
        REL_STATUS=$?
        # Descriptors portspace opened and kept are listed with the stack that
        # opened them, not as inherited.
        local opened inherited
        opened=$(grep -c 'Open file descriptor' "$log")
        inherited=$(grep -c '<inherited from parent>' "$log")
        if [[ $statuses != *"$REL_STATUS"* ]] || ((opened != inherited)) ||
            grep -qE 'ERROR SUMMARY: [1-9]|definitely lost|indirectly lost|possibly lost|still reachable' "$log"; then
            rel_fail "$name" "$out" "$log"
            return
        fi
    fi
    echo "ok   $name(status $REL_STATUS, $(grep -c '???' "$out") rows with '???')"
}

leak_case 0
leak_case 0 -w
leak_case 0 -w "lh$x"
leak_case 0 "$holder" "$other1"
leak_case 1 -x
leak_case 1 ""
leak_case 1 -w "lh$x" "$missing"
leak_case 1 "am$x"
leak_case 1 "no$x"
leak_case 01 -w "$churning"
leak_case 01 -w "$churning" "$churning"
# Targets that exit a little later each time, to land in different steps of
# the report; valgrind makes the report slow enough to be caught in it.
for delay in 0 550000 600000 650000 700000 750000; do
    : >"$PS_WORK/pid"
    "$CHURN" --name "le$x" --count 200 --exit-after-us "$delay" >"$PS_WORK/pid" </dev/null &
    parent=$!
    pid=""
    for ((tries = 0; tries < 100000 && ${#pid} == 0; tries++)); do
        read -r pid <"$PS_WORK/pid"
    done
    leak_case 01 -w "$pid"
    wait "$parent"
done
ps_finish
