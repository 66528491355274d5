#!/usr/bin/env bash
# Unprivileged use, and a restricted /proc. As root, starts a root-owned
# holder with a command name of its own; then, as an unprivileged user
# (nobody), looks it up and reports on it, on a child of its own, on one
# whose leader has exited, and on a name that both contain. Plain /proc: the
# root process is found but cannot be attached, the shared name is ambiguous. With /proc mounted again with
# hidepid=2 in a private mount namespace, the user sees only its own
# processes: the root process is not found by name, and the shared name
# resolves to the user's child.
# The user runs copies of the programs and scripts in a temporary directory
# of its own: a build tree under /root (mode 700) is out of its reach.
# Usage: unprivileged.sh PORTSPACE FDHOLDER HELPERS SANITIZE [hidepid]
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# table_case NAME ARGS...: status 0, nothing on standard error, the heading
# of ARGS' last word with pid $want_pid, and a well-formed table.
table_case() {
    local name=$1 out=$PS_WORK/out err=$PS_WORK/err
    shift
    rel_run "$out" "$err" "$@"
    PS_CASES=$((PS_CASES + 1))
    if rel_table_ok "$out" "$err" "Mach ports for '${*: -1}' ($want_pid):" 0; then
        echo "ok   $name"
    else
        rel_fail "$name: $REL_WHY" "$out" "$err"
    fi
}

# Runs as nobody: the cases proper.
inner() {
    local hidepid=$1 root_name=$2 root_pid=$3 share=$4 child
    shift 4
    rel_init "$@"
    rel_start child "${share}k" "$CHURN" --count 8 --lifetime-ms 30000
    local refused
    refused=$(golden "portspace: Could not attach to process $root_pid (0x000005).
portspace: Failed with error 5.
")
    local heading
    heading=$(golden "Mach ports for '$root_pid' ($root_pid):

")
    check "root's process by number: found, attach refused" 1 "$heading" "$refused" \
        -- "$PORTSPACE" "$root_pid"
    check "root's process by number, wide" 1 "$heading" "$refused" -- "$PORTSPACE" -w "$root_pid"
    if ((hidepid)); then
        check "root's process by name: not visible" 1 /dev/null \
            "$(golden "portspace: Failed with error 22.
")" -- "$PORTSPACE" "$root_name"
        want_pid=$child table_case "a name both contain: only the own child is visible" "$share"
    else
        check "root's process by name: found, attach refused" 1 \
            "$(golden "Mach ports for '$root_name' ($root_pid):

")" "$refused" -- "$PORTSPACE" "$root_name"
        check "a name both contain: ambiguous" 1 /dev/null \
            "$(golden "portspace: '$share' does not denote a unique process.
portspace: Failed with error 22.
")" -- "$PORTSPACE" "$share"
    fi
    want_pid=$child table_case "own child by name" "${share}k"
    # The kernel refuses even the owner the table of a zombie leader; the
    # live thread's table is the process's.
    local leaderless
    holder_start leaderless --leader-exits pipe:10,11
    check "own process whose leader exited" 0 "$(golden "Mach ports for '$leaderless' ($leaderless):

    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0xa                 1                                
     0xb        1                                         
")" /dev/null -- "$PORTSPACE" "$leaderless"
    if ! some_command_contains "$child"; then
        want_pid=$child table_case "own child by number" "$child"
    fi
    ps_finish
}

if [[ ${1-} == --inner ]]; then
    shift
    inner "$@"
    exit
fi

# stage DIR PORTSPACE FDHOLDER HELPERS: copies what the user runs and reads
# into DIR, in the layout the scripts expect, readable and runnable by all.
stage() {
    local dir=$1 here
    here=$(dirname "$0")
    mkdir -p "$dir/bin" "$dir/helpers" "$dir/tests/reliability" "$dir/tests/fixtures" &&
        cp "$2" "$3" "$dir/bin/" &&
        cp "$4/rel_churn" "$4/rel_table_check" "$4/librel_fd_audit.so" "$dir/helpers/" &&
        cp "$here/unprivileged.sh" "$here/rel_lib.sh" "$dir/tests/reliability/" &&
        cp "$here/../fixtures/harness.sh" "$here/../fixtures/skip.sh" "$dir/tests/fixtures/" &&
        chmod -R a+rX "$dir"
}

hidepid=0
[[ ${5-} == hidepid ]] && hidepid=1 && SKIP_NAME="unprivileged.sh hidepid"
[[ $(id -u) == 0 ]] || skip_test "needs root to start a root-owned target and switch users"
command -v setpriv >/dev/null || skip_test "setpriv (util-linux) is not installed"
"${as_nobody[@]}" true 2>/dev/null || skip_test "cannot switch to user nobody with setpriv"
enter=()
if ((hidepid)); then
    unshare -m --propagation private sh -c 'mount -t proc -o hidepid=2 proc /proc' 2>/dev/null ||
        skip_test "cannot mount /proc with hidepid=2 in a private mount namespace"
    enter=(unshare -m --propagation private sh -c 'mount -t proc -o hidepid=2 proc /proc && exec "$@"' sh)
fi

rel_init "$@"
# /tmp itself, not TMPDIR, which may lie where the user cannot go.
staged=$(mktemp -d /tmp/portspace-nobody.XXXXXX) || exit 1
# rel_init's cleanup, then the copies.
trap 'rel_cleanup; ps_cleanup; rm -rf "$staged"' EXIT
stage "$staged" "$1" "$2" "$3" || { echo "cannot copy the programs to $staged"; exit 1; }
inner_args=("$staged/bin/${1##*/}" "$staged/bin/${2##*/}" "$staged/helpers" "$4")
"${as_nobody[@]}" test -x "${inner_args[0]}" -a -x "$staged/helpers/rel_churn" \
    -a -r "$staged/tests/reliability/unprivileged.sh" ||
    skip_test "user nobody cannot run the copies in $staged (is /tmp mounted noexec?)"
share="us$(random_letters)"
holder_start root_pid --name "${share}r" pipe:3,4
# Unset TMPDIR: the user needs a temporary directory of its own.
(close_extra_fds; exec env -u TMPDIR "${enter[@]}" "${as_nobody[@]}" \
    bash "$staged/tests/reliability/unprivileged.sh" --inner "$hidepid" "${share}r" "$root_pid" \
    "$share" "${inner_args[@]}")
