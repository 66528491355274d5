#!/usr/bin/env bash
# A target that changes under the report: churn replaces its descriptors as
# fast as it can while portspace reports on it a few hundred times, wide and
# plain. Every run ends with status 0 and a well-formed table ("???" where a
# descriptor changed between the list and the query), or with status 1, the
# heading alone and the final diagnostic; no descriptor is left open.
# Usage: churn.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
rel_init "$@"

runs=300
rel_start pid "ch$(random_letters)" "$CHURN" --count 64
out=$PS_WORK/out err=$PS_WORK/err
succeeded=0 listFailed=0 unknownRuns=0 unknownCells=0
for ((run = 0; run < runs; run++)); do
    wide=$((run % 4 != 3))
    args=("$pid")
    ((wide)) && args=(-w "$pid")
    rel_run "$out" "$err" "${args[@]}"
    PS_CASES=$((PS_CASES + 1))
    heading="Mach ports for '$pid' ($pid):"
    if rel_table_ok "$out" "$err" "$heading" "$wide"; then
        succeeded=$((succeeded + 1))
        ((REL_UNKNOWN > 0)) && unknownRuns=$((unknownRuns + 1))
        unknownCells=$((unknownCells + REL_UNKNOWN))
    elif ((REL_STATUS == 1)) && [[ $(cat "$out") == "$heading" ]] && (($(wc -l <"$out") == 2)) &&
        [[ $(cat "$err") =~ ^portspace:\ Failed\ with\ error\ [1-9][0-9]*\.$ ]]; then
        listFailed=$((listFailed + 1))
    else
        rel_fail "run $run (${args[*]}): $REL_WHY; $(rel_describe_pid "$pid")" "$out" "$err"
    fi
    ((PS_FAILED > 5)) && break
done
echo "figures: $run runs under churn: $succeeded tables ($unknownRuns with '???', $unknownCells '???' cells), $listFailed failed lists"
# Runs that all missed every change would not have tested the race at all.
PS_CASES=$((PS_CASES + 1))
if ((unknownRuns == 0)); then
    echo "FAIL no run saw a descriptor change between the list and the query"
    PS_FAILED=$((PS_FAILED + 1))
fi
ps_finish
