#!/usr/bin/env bash
# No memory or descriptor left behind at exit, on a full wide report and on
# a run whose second target cannot be attached: portspace under valgrind
# writes what it writes without, and valgrind finds no error, no leak and
# no descriptor open at exit that portspace opened itself.
# Usage: valgrind.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=holder.sh
source "$(dirname "$0")/holder.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

if ! command -v valgrind >/dev/null; then
    skip_test "valgrind is not installed"
fi
ps_init "$@"

name="ps$(random_letters)"
e2e_holder_start pid "$name"

log=$PS_WORK/valgrind.log
# status | args
while IFS='|' read -r status args; do
    plain_out=$PS_WORK/plain.out plain_err=$PS_WORK/plain.err
    # shellcheck disable=SC2086
    (close_extra_fds; exec "$PORTSPACE" $args) </dev/null >"$plain_out" 2>"$plain_err"
    # shellcheck disable=SC2086
    check "under valgrind: $args" "$status" "$plain_out" "$plain_err" \
        -- valgrind --leak-check=full --track-fds=yes --error-exitcode=1 \
        --log-file="$log" "$PORTSPACE" $args
    # Descriptors that portspace opened and kept show with the stack that
    # opened them instead of as inherited.
    opened=$(grep -c 'Open file descriptor' "$log")
    inherited=$(grep -c '<inherited from parent>' "$log")
    errors=$(grep -c 'ERROR SUMMARY: [1-9]' "$log")
    PS_CASES=$((PS_CASES + 1))
    if ((opened != inherited || errors != 0)) || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
        echo "FAIL valgrind log of: $args"
        cat "$log"
        PS_FAILED=$((PS_FAILED + 1))
    else
        echo "ok   valgrind log of: $args"
    fi
done <<CASES
0|-w $name
1|-w $name 999999
0|-j $name
1|-j $name 999999
CASES

ps_finish
