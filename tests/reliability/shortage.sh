#!/usr/bin/env bash
# The tool's own shortage of memory or descriptors is never taken for a
# process that refused or exited, nor for an empty table: with allocation
# failing at one point or from one point on (each of the first hundred,
# then points spread over the whole run), under `ulimit -n` 3 to 16 and under
# address-space limits, every run of `-e -j PID`, `-a -e`, `-a -e -j` (and
# the plain forms under the limits) either prints exactly what an unlimited
# run prints with status 0, or says that it ran short and ends with status 1;
# never by a signal, never with "Could not attach".
# Usage: shortage.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../e2e/holder.sh
source "$(dirname "$0")/../e2e/holder.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
# shellcheck source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
rel_init "$@"
FAIL_ALLOC=$3/librel_fail_alloc.so

x=$(random_letters)
e2e_holder_start holder "sh$x"
holder_start peer --name "sp$x" pipe:3,4 socketpair:5,6 eventfd:7=2

out=$PS_WORK/out err=$PS_WORK/err self=$PS_WORK/self
# run_tool PREFIX ARGS...: runs portspace with the shell words of PREFIX
# (limits, preloads) in front; REL_STATUS, and its output in $out with the
# tool's own process ID as SELF: it is a process of the -a runs.
run_tool() {
    local prefix=$1
    shift
    (close_extra_fds; echo $BASHPID >"$self"; eval "$prefix"; exec "$PORTSPACE" "$@") \
        </dev/null >"$out.raw" 2>"$err"
    REL_STATUS=$?
    # Its own sock_diag socket is a new one every run.
    local p
    p=$(cat "$self")
    sed -E -e "s/\"pid\":$p\\b/\"pid\":0/g; s/\"target\":\"$p\"/\"target\":\"SELF\"/g" \
        -e "s/'$p' \\($p\\)/'SELF' (SELF)/; s/\\b$p \\(/SELF (/g" \
        -e 's/socket:\[[0-9]+\]/socket:[N]/g' "$out.raw" >"$out"
}

# fail MESSAGE: counts a failed case and shows the head of what it wrote.
fail() {
    echo "FAIL $1 (status $REL_STATUS)"
    head -c 600 "$out" | sed 's/^/  out: /'
    head -c 600 "$err" | sed 's/^/  err: /'
    PS_FAILED=$((PS_FAILED + 1))
}

# Whether a failed run said why: its own shortage, in so many words.
said_shortage() {
    grep -qE 'Out of memory|file descriptors|Failed with error (12|23|24)\.' "$err"
}

# judge LABEL REFERENCE JSON: the run of $out/$err is the reference with
# status 0, or a failure with status 1 that says it ran short; JSON (1) is
# also a whole document whenever anything was written.
judge() {
    local label=$1 reference=$2 json=$3
    PS_CASES=$((PS_CASES + 1))
    # With too little the loader cannot map the libraries: no run of the tool.
    if ((REL_STATUS == 127)) && grep -q 'error while loading shared libraries' "$err"; then
        return 0
    fi
    if ((REL_STATUS >= 128 || (REL_STATUS != 0 && REL_STATUS != 1))); then
        fail "$label: ended with status $REL_STATUS"
    elif grep -q 'Could not attach' "$err"; then
        fail "$label: a shortage taken for a refusal"
    elif ((REL_STATUS == 0)) && ! cmp -s "$out" "$reference"; then
        fail "$label: status 0 but not the whole report"
        diff "$reference" "$out" | head -8 | cut -c1-400 | sed 's/^/  diff: /'
    elif ((REL_STATUS == 1)) && ! said_shortage; then
        fail "$label: status 1 without saying that it ran short"
    elif ((json && REL_STATUS == 1)) && [[ -s $out ]] && ! python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$out" 2>/dev/null; then
        fail "$label: not a whole JSON document"
    else
        return 0
    fi
    return 1
}

# reference NAME ARGS...: the unlimited run's output, into $PS_WORK/NAME.ref.
reference() {
    local name=$1
    shift
    run_tool : "$@"
    if ((REL_STATUS != 0)) || [[ -s $err ]]; then
        fail "reference run of $*"
        ps_finish
    fi
    cp "$out" "$PS_WORK/$name.ref"
}

commands=("-e -j $holder" "-a -e" "-a -e -j")
names=(ejpid ae aej)
for i in "${!commands[@]}"; do
    read -ra words <<<"${commands[$i]}"
    reference "${names[$i]}" "${words[@]}"
    # Twice, so that a report that differs by itself from run to run is
    # told from one that a shortage changed.
    run_tool : "${words[@]}"
    cmp -s "$out" "$PS_WORK/${names[$i]}.ref" ||
        fail "two unlimited runs of ${commands[$i]} differ ($(diff "$PS_WORK/${names[$i]}.ref" "$out" | head -4 | tr '\n' '|'))"
done

if ((SANITIZE)); then
    skip_part "allocation failures and address-space limits" "the sanitizer runtime owns malloc and needs far more address space"
else
    for i in "${!commands[@]}"; do
        read -ra words <<<"${commands[$i]}"
        ref=$PS_WORK/${names[$i]}.ref
        json=0
        [[ ${commands[$i]} == *-j* ]] && json=1
        run_tool "export LD_PRELOAD=$FAIL_ALLOC PORTSPACE_ALLOC_COUNT=$PS_WORK/count" "${words[@]}"
        calls=$(cat "$PS_WORK/count")
        cmp -s "$out" "$ref" ||
            fail "counting run of ${commands[$i]} ($(diff "$ref" "$out" | head -4 | tr '\n' '|'))"
        failed=0 shortages=0
        # Every one of the first 100 points, then 80 more spread evenly.
        step=$(((calls - 100) / 80))
        ((step < 1)) && step=1
        for ((k = 0; k <= calls; k += (k < 100 ? 1 : step))); do
            for mode in AT FROM; do
                run_tool "export LD_PRELOAD=$FAIL_ALLOC PORTSPACE_FAIL_$mode=$k" "${words[@]}"
                judge "${commands[$i]} failing $mode $k of $calls" "$ref" "$json" || failed=$((failed + 1))
                ((REL_STATUS == 1)) && shortages=$((shortages + 1))
                ((failed > 5)) && break 2
            done
        done
        echo "$(((failed)) && echo FAIL || echo ok)   ${commands[$i]}: $calls allocations, $shortages runs said they ran short, $failed wrong"
        ((shortages > 0)) || fail "no run of ${commands[$i]} ran short"
    done
fi

# Descriptor limits: every command, every limit from none free to plenty.
commands+=("-a" "+$holder" "sh$x" "-w $holder" "-e sh$x" "-j $peer")
names+=(a pid name wide ename jpid)
for i in 3 4 5 6 7 8; do
    read -ra words <<<"${commands[$i]}"
    reference "${names[$i]}" "${words[@]}"
done
if ((SANITIZE)); then
    # UBSan checks a virtual call's object by writing it to a pipe of its own:
    # with no descriptor left, the sanitizer reports a bad object, not the tool.
    skip_part "descriptor limits" "the sanitizer's type check needs descriptors of its own"
    commands=()
fi
for i in "${!commands[@]}"; do
    read -ra words <<<"${commands[$i]}"
    json=0
    [[ ${commands[$i]} == *-j* ]] && json=1
    failed=0 shortages=0
    for limit in $(seq 3 16); do
        run_tool "ulimit -n $limit" "${words[@]}"
        judge "ulimit -n $limit; portspace ${commands[$i]}" "$PS_WORK/${names[$i]}.ref" "$json" || failed=$((failed + 1))
        ((REL_STATUS == 1)) && shortages=$((shortages + 1))
    done
    echo "$(((failed)) && echo FAIL || echo ok)   ${commands[$i]} under ulimit -n 3..16: $shortages ran short, $failed wrong"
    ((shortages > 0)) || fail "no run of ${commands[$i]} ran out of descriptors"
done

if ((!SANITIZE)); then
    for i in "${!commands[@]}"; do
        read -ra words <<<"${commands[$i]}"
        json=0
        [[ ${commands[$i]} == *-j* ]] && json=1
        failed=0 loaded=0
        for ((limit = 4000; limit <= 12000; limit += 256)); do
            run_tool "ulimit -v $limit" "${words[@]}"
            grep -q 'error while loading shared libraries' "$err" || loaded=$((loaded + 1))
            judge "ulimit -v $limit; portspace ${commands[$i]}" "$PS_WORK/${names[$i]}.ref" "$json" || failed=$((failed + 1))
        done
        echo "$(((failed)) && echo FAIL || echo ok)   ${commands[$i]} under ulimit -v 4000..12000: $loaded runs loaded, $failed wrong"
    done
fi

ps_finish
