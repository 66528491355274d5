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
        REL_WHY=$(cat "$PS_WORK/why")
        return 1
    fi
}

# rel_fail MESSAGE OUT ERR: counts a failed case and shows what the run wrote.
rel_fail() {
    echo "FAIL $1"
    echo "--- status $REL_STATUS; standard output:"
    head -c 4000 "$2"
    echo "--- standard error:"
    head -c 2000 "$3"
    PS_FAILED=$((PS_FAILED + 1))
}
