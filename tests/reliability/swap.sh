#!/usr/bin/env bash
# The message-queue check opens only message queues: a target that gives
# its descriptor 10 to a queue, a FIFO and a pty multiplexer in turn, as fast
# as it can, is reported on with -w 3,000 times; the FIFO sees no open (its
# inotify watch), and no terminal is made, however the swaps fall between
# the tool's look at the descriptor and its open of it.
# Usage: swap.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
rel_init "$@"

runs=3000
((SANITIZE)) && runs=1000
x=$(random_letters)
mkfifo "$PS_WORK/control"
"$3/rel_swapper" --name "sw$x" --dir "$PS_WORK" <"$PS_WORK/control" >"$PS_WORK/said" 2>&1 &
swapper_bg=$!
REL_HELPERS+=("$swapper_bg")
exec {control}>"$PS_WORK/control"
for ((tries = 0; tries < 500; tries++)); do
    [[ $(sed -n 2p "$PS_WORK/said") == ready* ]] && break
    sleep 0.01
done
ready=$(sed -n 2p "$PS_WORK/said")
[[ $ready == ready* ]] || { echo "swapper did not start: $(cat "$PS_WORK/said")"; exit 1; }
[[ $ready == "ready without ptmx" ]] &&
    skip_part "pty multiplexer" "a devpts instance of the test's own needs root"

queue_rows=0 bad=0
for ((i = 0; i < runs; i++)); do
    (close_extra_fds; exec "$PORTSPACE" -w "$swapper_bg") </dev/null >"$PS_WORK/out" 2>"$PS_WORK/err"
    status=$?
    # Whichever file 10 was at the listing, the run itself is sound.
    if ((status != 0)); then
        bad=$((bad + 1))
        ((bad < 4)) && { echo "run $i: status $status"; cat "$PS_WORK/err"; }
    fi
    # A queue's row with a status read: the check did open it.
    grep -qE '^ +0xa +1 +1 .* +4 +0 +0 +0$' "$PS_WORK/out" && queue_rows=$((queue_rows + 1))
done
echo done >&"$control"
exec {control}>&-
wait "$swapper_bg"
read -r _ fifo_opens _ ptmx_opens _ ptys < <(sed -n 3p "$PS_WORK/said")

PS_CASES=$((PS_CASES + 1))
if ((bad == 0 && fifo_opens == 0 && ptmx_opens == 0 && ptys == 0)); then
    echo "ok   $runs runs: the FIFO opened $fifo_opens times, the multiplexer $ptmx_opens, $ptys new terminals; $queue_rows queue rows read"
else
    echo "FAIL $runs runs: $bad failed, the FIFO opened $fifo_opens times, the multiplexer $ptmx_opens, $ptys new terminals"
    PS_FAILED=$((PS_FAILED + 1))
fi
# The swaps must land on the check at all for the test to mean anything.
PS_CASES=$((PS_CASES + 1))
if ((queue_rows > 0)); then
    echo "ok   the queue was read in $queue_rows runs"
else
    echo "FAIL the queue was never read: the check was not reached"
    PS_FAILED=$((PS_FAILED + 1))
fi
ps_finish
