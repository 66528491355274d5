#!/usr/bin/env bash
# Lookups while processes start and exit: spawner keeps a few dozen
# short-lived children coming and going, and portspace looks up a process
# that stays (by name and by number) and the short-lived ones (by their
# common name, and by a part of it that no name equals) a few hundred times. The one that stays resolves every time;
# a short-lived name resolves and reports, or the report finds it gone, or
# the lookup fails with exactly the diagnostics of an ambiguous or unknown
# name. No descriptor is left open.
# Usage: lookups.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
rel_init "$@"

runs=300
stable="lk$(random_letters)"
kids="kd$(random_letters)"
holder_start holder --name "$stable" pipe:3,4
rel_start spawner "sp$(random_letters)" "$SPAWNER" --kids "$kids" --count 40
out=$PS_WORK/out err=$PS_WORK/err
declare -A outcomes=([stable]=0 [kid]=0 [kidgone]=0 [ambiguous]=0 [unknown]=0)
for ((run = 0; run < runs; run++)); do
    case $((run % 4)) in
    0) target=$stable ;;
    1) target=$holder ;;
    2) target=$kids ;;
    3) target=${kids:1} ;;
    esac
    rel_run "$out" "$err" "$target"
    PS_CASES=$((PS_CASES + 1))
    first=$(head -n 1 "$out")
    if [[ $target == "$stable" || $target == "$holder" ]]; then
        if rel_table_ok "$out" "$err" "Mach ports for '$target' ($holder):" 0; then
            outcomes[stable]=$((outcomes[stable] + 1))
        else
            rel_fail "run $run: the process that stays, as '$target': $REL_WHY" "$out" "$err"
        fi
    elif [[ $first =~ ^Mach\ ports\ for\ \'$target\'\ \(([0-9]+)\):$ ]]; then
        pid=${BASH_REMATCH[1]}
        if rel_table_ok "$out" "$err" "$first" 0; then
            outcomes[kid]=$((outcomes[kid] + 1))
        elif ((REL_STATUS == 1)) && (($(wc -l <"$out") == 2)) &&
            [[ $(cat "$err") == "portspace: Could not attach to process $pid (0x000005).
portspace: Failed with error 5." ||
            $(cat "$err") =~ ^portspace:\ Failed\ with\ error\ [1-9][0-9]*\.$ ]]; then
            outcomes[kidgone]=$((outcomes[kidgone] + 1))
        else
            rel_fail "run $run: a short-lived process: $REL_WHY" "$out" "$err"
        fi
    elif ((REL_STATUS == 1)) && [[ ! -s $out && $(cat "$err") == "portspace: '$target' does not denote a unique process.
portspace: Failed with error 22." ]]; then
        outcomes[ambiguous]=$((outcomes[ambiguous] + 1))
    elif ((REL_STATUS == 1)) && [[ ! -s $out && $(cat "$err") == "portspace: Failed with error 22." ]]; then
        outcomes[unknown]=$((outcomes[unknown] + 1))
    else
        rel_fail "run $run: short-lived name: status ${REL_STATUS}, heading or diagnostics" "$out" "$err"
    fi
    ((PS_FAILED > 5)) && break
done
echo "figures: $run lookups under process churn: ${outcomes[stable]} of the process that stays" \
    "all resolved; short-lived: ${outcomes[kid]} reported, ${outcomes[kidgone]} gone by the" \
    "report, ${outcomes[ambiguous]} ambiguous, ${outcomes[unknown]} not found"
ps_finish
