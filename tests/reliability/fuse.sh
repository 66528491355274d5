#!/usr/bin/env bash
# A FUSE server that stops answering blocks no report: a target holds a
# regular file and a FIFO of a file system of the test's own (a raw
# /dev/fuse server, tests/reliability/fuse_server.cpp) whose server then
# answers nothing; every command, on that target, on an unrelated one and
# on every process, finishes within a second, and shows the FIFO's row as
# the kernel last knew it and the file as outside the name space, as an
# answering server gives them. Root only (mount); in a PID namespace of its
# own for -a and -e.
# Usage: fuse.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
((EUID == 0)) || skip_test "mounting a FUSE file system of the test's own needs root"
[[ -c /dev/fuse ]] || skip_test "no /dev/fuse"
# shellcheck source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
rel_init "$@"

mnt=$PS_WORK/mnt
mkdir "$mnt" "$PS_WORK/runs"
mkfifo "$PS_WORK/control"
"$3/rel_fuse_server" "$mnt" <"$PS_WORK/control" >"$PS_WORK/said" 2>&1 &
server=$!
exec {control}>"$PS_WORK/control"
cleanup_fuse() {
    exec {control}>&- 2>/dev/null
    # Every job: the server, the target, and both ends of the pipeline.
    kill $(jobs -p) 2>/dev/null
    umount -l "$mnt" 2>/dev/null
    wait 2>/dev/null
}
trap 'cleanup_fuse; rel_cleanup; ps_cleanup' EXIT
for ((tries = 0; tries < 500; tries++)); do
    [[ $(head -n 1 "$PS_WORK/said") == ready ]] && break
    sleep 0.01
done
[[ $(head -n 1 "$PS_WORK/said") == ready ]] || { echo "server did not start: $(cat "$PS_WORK/said")"; exit 1; }

x=$(random_letters)
# The target: the file at 5, the FIFO (opened for both, so at once) at 6.
(close_extra_fds; exec bash -c 'exec 5<"$1" 6<>"$2"; exec -a "$3" sleep 600' fuseholder \
    "$mnt/file" "$mnt/fifo" "fh$x") </dev/null >/dev/null 2>&1 &
target=$!
sleep 600 | cat &
cat_pid=$!
for ((tries = 0; tries < 500; tries++)); do
    [[ -e /proc/$target/fd/6 ]] && break
    sleep 0.01
done

# run NAME ARGS...: one run, killed after 5 s; $PS_WORK/runs/NAME.{out,err,status,ms}.
run() {
    local name=$1 start end
    shift
    start=$(date +%s%N)
    (close_extra_fds; exec timeout -s KILL 5 "$PORTSPACE" "$@") </dev/null \
        >"$PS_WORK/runs/$name.out" 2>"$PS_WORK/runs/$name.err"
    echo $? >"$PS_WORK/runs/$name.status"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) >"$PS_WORK/runs/$name.ms"
}
names=(plain wide ends all all_ends_json)
commands=("+$target" "-w +$target" "-e +$cat_pid" "-a" "-a -e -j")
# What each prints while the server answers (for -a, whose runs list the
# tool itself and the timeout under new numbers each time, only the status).
for i in "${!names[@]}"; do
    read -ra words <<<"${commands[$i]}"
    run "${names[$i]}.answering" "${words[@]}"
done
echo stop >&"$control"
for ((tries = 0; tries < 500; tries++)); do
    [[ $(sed -n 2p "$PS_WORK/said") == stopped ]] && break
    sleep 0.01
done

for i in "${!names[@]}"; do
    read -ra words <<<"${commands[$i]}"
    run "${names[$i]}" "${words[@]}"
    base=$PS_WORK/runs/${names[$i]}
    PS_CASES=$((PS_CASES + 1))
    status=$(cat "$base.status") ms=$(cat "$base.ms")
    if ((status != 0 || ms > 1000)); then
        echo "FAIL portspace ${commands[$i]} with the server hung: status $status after $ms ms"
        head -c 400 "$base.err"
        PS_FAILED=$((PS_FAILED + 1))
    elif [[ ${names[$i]} != all* ]] && ! cmp -s "$base.out" "$base.answering.out"; then
        echo "FAIL portspace ${commands[$i]} with the server hung: not what it printed while it answered"
        diff "$base.answering.out" "$base.out" | head -6 | cut -c1-200
        PS_FAILED=$((PS_FAILED + 1))
    else
        echo "ok   portspace ${commands[$i]} with the server hung: $ms ms, as while it answered"
    fi
done

# The FIFO's row, with the file left out: what the manual says.
PS_CASES=$((PS_CASES + 1))
want=$(printf '%s\n' \
    "Mach ports for '+$target' ($target):" "" \
    "    Name     Send  Receive SendOnce  PortSet DeadName DNR" \
    "    ----     ----  ------- --------  ------- -------- ---" \
    "     0x6        1        1                                ")
got=$(cat "$PS_WORK/runs/plain.out")
if [[ $got == "$want" ]]; then
    echo "ok   the FIFO on the hung file system is a row, the regular file none"
else
    echo "FAIL the target's table:"
    cat "$PS_WORK/runs/plain.out"
    PS_FAILED=$((PS_FAILED + 1))
fi
ps_finish
