#!/usr/bin/env bash
# A target that exits during the report: churn ends itself a random few
# milliseconds after it starts and is reaped at once, while portspace reports
# on it by pid or by name. Each run either completes (status 0, a well-formed table, "???" for
# what vanished under it), or ends with status 1 and exactly the diagnostics
# of the step that could no longer read it: the attach message, a failed
# list, or a name no longer found. No descriptor is left open.
# With "wrap", the same in a PID namespace of its own whose next pid is set
# just below the wrap before every start, so that the target has the
# highest pid and whatever starts after it (its own children too) a lower
# one: a lookup by name that found any other process of the target's name
# would name it instead.
# Usage: exits.sh PORTSPACE FDHOLDER HELPERS SANITIZE [wrap]
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

wrap=0
if [[ ${5-} == wrap ]]; then
    wrap=1
    if (($$ != 1)); then
        ((EUID == 0)) || skip_test "needs root for a PID namespace of its own"
        unshare -p -f --mount-proc true 2>/dev/null ||
            skip_test "cannot make a PID namespace (unshare -p -f --mount-proc)"
        exec unshare -p -f --mount-proc bash "$0" "$@"
    fi
    read -r pidMax </proc/sys/kernel/pid_max
    echo $((pidMax - 3)) 2>/dev/null >/proc/sys/kernel/ns_last_pid ||
        skip_test "cannot set the next pid (/proc/sys/kernel/ns_last_pid)"
fi
rel_init "$@"

runs=200
straddled=0
name="ex$(random_letters)"
out=$PS_WORK/out err=$PS_WORK/err
declare -A outcomes=([table]=0 [unknown]=0 [attach]=0 [list]=0 [gone]=0)
for ((run = 0; run < runs; run++)); do
    : >"$PS_WORK/pid"
    # The shell forks pidMax - 2 (the churn parent), which forks the target.
    ((wrap)) && echo $((pidMax - 3)) >/proc/sys/kernel/ns_last_pid
    "$CHURN" --name "$name" --count 200 --exit-after-us $((RANDOM % 8000)) \
        >"$PS_WORK/pid" </dev/null &
    parent=$!
    # A read that finds the whole line, newline included: the pid as printed.
    for ((tries = 0; ; tries++)); do
        read -r pid <"$PS_WORK/pid" && break
        if ((tries == 100000)); then
            echo "churn did not print its pid"
            exit 1
        fi
    done
    ((wrap && pid == pidMax - 1)) && straddled=$((straddled + 1))
    target=$pid
    ((run % 2)) && target=$name
    rel_run "$out" "$err" -w "$target"
    wait "$parent"
    PS_CASES=$((PS_CASES + 1))
    heading="Mach ports for '$target' ($pid):"
    if rel_table_ok "$out" "$err" "$heading" 1; then
        outcomes[table]=$((outcomes[table] + 1))
        ((REL_UNKNOWN > 0)) && outcomes[unknown]=$((outcomes[unknown] + 1))
    elif ((REL_STATUS == 1)) && [[ $(cat "$out") == "$heading" ]] && (($(wc -l <"$out") == 2)); then
        if [[ $(cat "$err") == "portspace: Could not attach to process $pid (0x000005).
portspace: Failed with error 5." ]]; then
            outcomes[attach]=$((outcomes[attach] + 1))
        elif [[ $(cat "$err") =~ ^portspace:\ Failed\ with\ error\ [1-9][0-9]*\.$ ]]; then
            outcomes[list]=$((outcomes[list] + 1))
        else
            rel_fail "run $run ($target, pid $pid): diagnostics after the heading" "$out" "$err"
        fi
    elif ((REL_STATUS == 1)) && [[ $target == "$name" && ! -s $out &&
        $(cat "$err") == "portspace: Failed with error 22." ]]; then
        # Gone before the lookup read the process table.
        outcomes[gone]=$((outcomes[gone] + 1))
    else
        rel_fail "run $run ($target, pid $pid): $REL_WHY" "$out" "$err"
    fi
    ((PS_FAILED > 5)) && break
done
echo "figures: $run reports on exiting targets: ${outcomes[table]} tables" \
    "(${outcomes[unknown]} with '???'), ${outcomes[attach]} refused attaches," \
    "${outcomes[list]} failed lists, ${outcomes[gone]} names not found"
if ((wrap)); then
    echo "figures: $straddled targets had the highest pid, $pidMax - 1"
    PS_CASES=$((PS_CASES + 1))
    if ((straddled < run / 2)); then
        echo "FAIL the next pid was not set as planned: $straddled of $run targets at the wrap"
        PS_FAILED=$((PS_FAILED + 1))
    fi
fi
ps_finish
