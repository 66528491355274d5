# shellcheck shell=bash
# Shared by the reliability scripts, sourced after ../fixtures/harness.sh:
# starting the churn and spawn helpers, running portspace with the descriptor
# audit preloaded, and checking that a table is well formed row by row.

# rel_init PORTSPACE FDHOLDER HELPERS SANITIZE: HELPERS is the directory of
# this folder's programs; SANITIZE is 1 in the sanitizer build.
# shellcheck disable=SC2034 # for the scripts
rel_init() {
    ps_init "$1" "$2"
    CHURN=$3/rel_churn
    SPAWNER=$3/rel_spawner
    AUDIT=$3/librel_fd_audit.so
    REL_TABLE_CHECK=$3/rel_table_check
    REL_HELPER_DIR=$3
    REL_KEPT=""
    SANITIZE=$4
    REL_HELPERS=()
    trap 'rel_cleanup; ps_cleanup' EXIT
    # The audit library comes before the sanitizer runtime in the load order;
    # that is harmless here, the runtime only has to be told so.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
}

rel_cleanup() {
    local pid
    for pid in "${REL_HELPERS[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}

# rel_wait_named PID NAME: waits (up to 5 s) until PID carries command name NAME.
rel_wait_named() {
    local comm tries
    for ((tries = 0; tries < 500; tries++)); do
        comm=$(cat "/proc/$1/comm" 2>/dev/null) || return 1
        [[ $comm == "$2" ]] && return 0
        sleep 0.01
    done
    return 1
}

# rel_start VAR NAME PROGRAM ARGS...: starts a helper with command name NAME
# and stores its pid in VAR once it carries that name.
rel_start() {
    local _r_var=$1 _r_name=$2 _r_program=$3 _r_pid
    shift 3
    "$_r_program" --name "$_r_name" "$@" >/dev/null </dev/null &
    _r_pid=$!
    REL_HELPERS+=("$_r_pid")
    if ! rel_wait_named "$_r_pid" "$_r_name"; then
        echo "helper $_r_program did not start" >&2
        exit 1
    fi
    printf -v "$_r_var" '%s' "$_r_pid"
}

# rel_run OUT ERR ARGS...: runs portspace with the descriptor audit, standard
# output and error into OUT and ERR; sets REL_STATUS.
rel_run() {
    local out=$1 err=$2
    shift 2
    (close_extra_fds; LD_PRELOAD=$AUDIT exec "$PORTSPACE" "$@") </dev/null >"$out" 2>"$err"
    REL_STATUS=$?
}

# rel_check_table FILE FIRST WIDE: lines FIRST.. of FILE are a well-formed
# table (see table_check.cpp); sets REL_UNKNOWN to its number of "???" cells,
# or REL_WHY to the fault.
rel_check_table() {
    REL_WHY=""
    if ! REL_UNKNOWN=$("$REL_TABLE_CHECK" "$@" 2>"$PS_WORK/why"); then
        REL_WHY="table: $(cat "$PS_WORK/why")"
        return 1
    fi
}

# rel_describe_pid PID: what /proc says about PID now, for a failure that
# names a process the test did not expect.
rel_describe_pid() {
    local stat
    if read -r stat 2>/dev/null <"/proc/$1/stat"; then
        # "PID (COMM) STATE PPID ...": COMM may hold blanks and parentheses.
        local rest=${stat##*) }
        printf 'process %s is now (%s), state %s, child of %s' "$1" \
            "$(cat "/proc/$1/comm" 2>/dev/null)" "${rest%% *}" "$(cut -d' ' -f2 <<<"$rest")"
    else
        printf 'process %s has gone' "$1"
    fi
}

# rel_table_ok OUT ERR HEADING WIDE: the run printed HEADING and a blank
# line, then a well-formed table, with status 0 and nothing on standard
# error; sets REL_UNKNOWN, or REL_WHY to the first thing that was wrong.
rel_table_ok() {
    local out=$1 err=$2 heading=$3 first
    REL_WHY=""
    first=$(head -n 1 "$out")
    if [[ $first != "$heading" ]]; then
        REL_WHY="heading is '$first', not '$heading'"
        if [[ $first =~ \(([0-9]+)\):$ ]]; then
            REL_WHY+=" ($(rel_describe_pid "${BASH_REMATCH[1]}"))"
        fi
        return 1
    fi
    if [[ $(sed -n 2p "$out") != "" ]]; then
        REL_WHY="no blank line under the heading"
    elif ((REL_STATUS != 0)); then
        REL_WHY="status $REL_STATUS"
    elif [[ -s $err ]]; then
        REL_WHY="standard error is not empty"
    else
        rel_check_table "$out" 2 "$4"
        return
    fi
    return 1
}

# rel_fail MESSAGE OUT ERR: counts a failed case and shows all that the run
# wrote; a copy of both streams stays in the failed-runs directory beside
# the helpers, so that a failure caught once can still be read afterwards.
rel_fail() {
    echo "FAIL $1"
    echo "--- status $REL_STATUS; standard output:"
    cat "$2"
    echo "--- standard error:"
    cat "$3"
    PS_FAILED=$((PS_FAILED + 1))
    if [[ -z ${REL_KEPT-} ]]; then
        mkdir -p "$REL_HELPER_DIR/failed-runs" 2>/dev/null &&
            REL_KEPT=$(mktemp -d "$REL_HELPER_DIR/failed-runs/${0##*/}.XXXXXX" 2>/dev/null) ||
            REL_KEPT=none
    fi
    if [[ $REL_KEPT != none ]]; then
        local kept=$REL_KEPT/failure-$PS_FAILED
        printf 'FAIL %s\nstatus %s\n' "$1" "$REL_STATUS" >"$kept.txt"
        cp "$2" "$kept.out"
        cp "$3" "$kept.err"
        echo "--- kept in $kept.{txt,out,err}"
    fi
}
