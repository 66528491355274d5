# shellcheck shell=bash
# What the -m test scripts share: verdicts and the servers they start.
# Needs harness.sh (PS_WORK, PS_CASES, PS_FAILED).

# verdict NAME CMD...: one case, passed when CMD succeeds.
verdict() {
    local name=$1
    shift
    PS_CASES=$((PS_CASES + 1))
    if "$@"; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

# has_line FILE LINE: FILE holds LINE exactly.
has_line() {
    grep -qxF -- "$2" "$1" || { echo "--- no line '$2' in $1:"; cat "$1"; return 1; }
}

# not_grep TEXT FILE PREFIX: no line of FILE that starts with PREFIX holds TEXT.
not_grep() {
    ! grep "^$3" "$2" | grep -qF -- "$1"
}

# Servers this script started, ended when it ends.
METRICS_SERVERS=()
metrics_cleanup() {
    local pid
    for pid in "${METRICS_SERVERS[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    ps_cleanup
}
trap metrics_cleanup EXIT

# start_server PIDVAR PORTVAR PROGRAM ARGS...: starts PROGRAM with @PORT@ in
# its arguments replaced by a free loopback port, and waits until it
# answers HTTP there; another port is tried when it cannot bind its own.
start_server() {
    local pid_var=$1 port_var=$2 program=$3 attempt port pid arg waited
    shift 3
    local args=()
    for ((attempt = 0; attempt < 5; attempt++)); do
        port=$((20000 + RANDOM % 40000))
        args=()
        for arg in "$@"; do
            args+=("${arg//@PORT@/$port}")
        done
        (close_extra_fds; exec "$program" "${args[@]}") </dev/null >"$PS_WORK/$program.$port.log" 2>&1 &
        pid=$!
        for ((waited = 0; waited < 300; waited++)); do
            if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
                METRICS_SERVERS+=("$pid")
                printf -v "$pid_var" '%s' "$pid"
                printf -v "$port_var" '%s' "$port"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    echo "$program did not start; its last log:"
    cat "$PS_WORK/$program.$port.log"
    exit 1
}

# promql_value PORT QUERY SECONDS: the value of the query's one sample, asked
# of the Prometheus at PORT until it has one (for at most SECONDS).
promql_value() {
    local port=$1 query=$2 seconds=$3 answer value waited
    for ((waited = 0; waited < seconds * 2; waited++)); do
        answer=$(curl -sf --get --data-urlencode "query=$query" "http://127.0.0.1:$port/api/v1/query")
        # One sample: "value":[TIME,"VALUE"].
        value=$(grep -o '"value":\[[0-9.]*,"[^"]*"\]' <<<"$answer" | sed 's/.*,"\(.*\)"\]/\1/')
        if [[ -n $value && $value != *$'\n'* ]]; then
            printf '%s' "$value"
            return 0
        fi
        sleep 0.5
    done
    printf 'none after %ss: %s' "$seconds" "$answer"
}
