#!/usr/bin/env bash
# A report that cannot be written is a failure: status 1 and one diagnostic
# with the reason, after whatever the run itself had to say.
# Usage: output_errors.sh PORTSPACE FDHOLDER
# holder_start assigns its variable and tables are picked by name:
# shellcheck disable=SC2154,SC2034 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
ps_init "$@"

holder_start pid --name "ps$(random_letters)" pipe:3,4

declare -A want_err
want_err[full]=$(golden "portspace: write error: No space left on device
")
want_err[closed]=$(golden "portspace: write error: Bad file descriptor
")
want_err[attach_then_full]=$(golden "portspace: Could not attach to process 999999 (0x000005).
portspace: Failed with error 5.
portspace: write error: No space left on device
")

# stdout | args | expected standard error
while IFS='|' read -r stdout args err; do
    # shellcheck disable=SC2086
    check --stdout="$stdout" "standard output $stdout, args '$args'" 1 /dev/null "${want_err[$err]}" \
        -- "$PORTSPACE" $args
done <<CASES
full||full
full|-w $pid|full
full|999999|attach_then_full
closed||closed
closed|$pid|closed
full|-j $pid|full
full|-j 999999|attach_then_full
closed|-j|closed
CASES

ps_finish
