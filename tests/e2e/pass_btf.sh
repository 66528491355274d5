#!/usr/bin/env bash
# The kernel pass's load with the type information made at build time:
# used on the kernel it was made for (a memfd handed to libbpf, closed before
# the first iterator link), and on a kernel that says it is another one (a
# mount namespace whose /sys/kernel/notes is another file) the load is the
# plain one: no memfd, the same report, and the pass ran both times (its
# iterator link made, a pipe's msgcount a number, which /proc does not give).
# Where the load with the build's type information fails (LOST_MEMFD
# preloaded loses it), the plain load follows and the report is the same.
# Every run has the descriptor audit preloaded: nothing is left open.
# Usage: pass_btf.sh PORTSPACE FDHOLDER BPF(ON|OFF) EMBEDDED_IDENTITY FD_AUDIT LOST_MEMFD
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
source "$here/../fixtures/harness.sh"
# shellcheck source=holder.sh
source "$here/holder.sh"
ps_init "$1" "$2"
BPF=$3
EMBEDDED=$4
AUDIT=$5
LOST_MEMFD=$6
NOTES=/sys/kernel/notes

if [[ $BPF != ON ]]; then
    skip_test "built without the kernel pass (PORTSPACE_BPF off)"
fi
if ((EUID != 0)); then
    skip_test "needs root: the pass's load, and a mount namespace with $NOTES bound over"
fi
if ! command -v strace >/dev/null; then
    skip_test "strace is not installed"
fi
if [[ ! -r $NOTES ]]; then
    skip_test "$NOTES cannot be read here"
fi
if ! unshare -m true 2>/dev/null; then
    skip_test "no mount namespace of its own to be had (unshare -m)"
fi
# The audit comes before the sanitizer runtime (harmless); LeakSanitizer
# cannot run under strace, and rel.leaks covers memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0

w=$PS_WORK
e2e_holder_start holder "kb$(random_letters)"
# Notes of another kernel: the same ones with the build id's last byte
# changed, so only the identity differs.
python3 - "$NOTES" "$w/other.notes" <<'PY'
import sys
notes = bytearray(open(sys.argv[1], "rb").read())
notes[-1] ^= 0xff
open(sys.argv[2], "wb").write(notes)
PY

# run NAME PRELOAD [WRAPPER...]: portspace -w on $target (the holder) with
# $reader (the pass) and PRELOAD preloaded, traced, through WRAPPER...;
# $w/NAME.{out,err,status,trace}.
target=$holder reader=bpf
run() {
    local name=$1 preload=$2
    shift 2
    (close_extra_fds; PORTSPACE_READER=$reader exec "$@" strace -f -qq -E "LD_PRELOAD=$preload" \
        -e trace=memfd_create,openat,close,bpf -o "$w/$name.trace" "$PORTSPACE" -w "$target") \
        </dev/null >"$w/$name.out" 2>"$w/$name.err"
    echo $? >"$w/$name.status"
}
# Through a mount namespace where the kernel's notes are those of another.
# shellcheck disable=SC2016 # expanded by the inner shell
elsewhere=(unshare -m -- bash -c
    'mount --bind "$1" "$2" && cmp -s "$1" "$2" && shift 2 && exec "$@"' bind "$w/other.notes" "$NOTES")
run native "$AUDIT"
run foreign "$AUDIT" "${elsewhere[@]}"

result() {
    PS_CASES=$((PS_CASES + 1))
    if (($2)); then
        echo "ok   $1"
    else
        echo "FAIL $1"
        PS_FAILED=$((PS_FAILED + 1))
    fi
}

runs=(native foreign)
embedded=0
if [[ ! -s $EMBEDDED ]] || ! cmp -s "$EMBEDDED" "$NOTES"; then
    skip_part "the load with the build's type information" \
        "the build embedded none, or embedded another kernel's"
else
    embedded=1
    run lost "$AUDIT:$LOST_MEMFD"
    runs+=(lost)
fi

# The read end of the pipe at 20 is a row with a receive status.
msgcount() { awk '$1 == "0x14" { print $(NF - 2) }' "$1"; }
for name in "${runs[@]}"; do
    ok=1
    if [[ $(cat "$w/$name.status") != 0 ]] || [[ -s $w/$name.err ]]; then
        echo "--- $name: status $(cat "$w/$name.status"): $(head -5 "$w/$name.err")"
        ok=0
    fi
    result "$name: a report, nothing left open" "$ok"
    links=$(grep -c 'BPF_LINK_CREATE' "$w/$name.trace")
    count=$(msgcount "$w/$name.out")
    [[ $links -ge 1 && $count =~ ^[0-9]+$ ]]
    result "$name: the pass ran (iterator links $links, the pipe's msgcount '$count')" $((!$?))
done

ok=1
if ! cmp -s "$w/native.out" "$w/foreign.out"; then
    diff -u "$w/native.out" "$w/foreign.out" | head -40
    ok=0
fi
result "another kernel: the report is the same" "$ok"

memfds=$(grep -c 'memfd_create(' "$w/foreign.trace")
result "another kernel: the build's type information is not used ($memfds memfds)" $((memfds == 0))

if ((embedded)); then
    # One memfd, made and closed before the program's first iterator link.
    order=$(awk '
        / memfd_create\("portspace-pass-btf"/ { made++; fd = $NF; next }
        made && / close\(/ && $0 ~ ("close\\(" fd "\\)") && !closed { closed = 1; next }
        /BPF_LINK_CREATE/ && !linked { linked = 1; print made, closed; exit }' "$w/native.trace")
    ok=0
    [[ $order == "1 1" && $(grep -c 'memfd_create(' "$w/native.trace") == 1 ]] && ok=1
    result "this kernel: the build's type information in one memfd, closed before the first link" "$ok"

    # The lost type information was asked for, its load failed, and the
    # plain load that followed gave the same report.
    ok=1
    if ! grep -q 'openat(AT_FDCWD, "/proc/self/fd/[0-9]*"' "$w/lost.trace"; then
        echo "--- lost: libbpf never read the build's type information"
        ok=0
    fi
    if ! cmp -s "$w/native.out" "$w/lost.out"; then
        diff -u "$w/native.out" "$w/lost.out" | head -40
        ok=0
    fi
    result "a failed load with the build's type information: the plain load's report" "$ok"

    # A table between the two sizes from which the pass pays (6144 on this
    # kernel, 8192 elsewhere), the reader left to choose: the pass here, /proc
    # (its pipe's msgcount "???") on another kernel.
    # The holder lifts its copies above the numbers asked for: room for both.
    if (($(ulimit -Sn) < 16384)) && ! ulimit -n 16384 2>/dev/null; then
        skip_part "the choice by size between the two" "no room for 16384 descriptors (ulimit -n)"
    else
        holder_start big --name "kc$(random_letters)" pipe:20,21 eventfd:50=1 \
            "dup:$(seq -s, 200 7199)=50"
        target=$big reader=""
        run chosen "$AUDIT"
        run chosen_elsewhere "$AUDIT" "${elsewhere[@]}"
        for name in chosen chosen_elsewhere; do
            links=$(grep -c 'BPF_LINK_CREATE' "$w/$name.trace")
            count=$(msgcount "$w/$name.out")
            printf -v "$name" '%s' "status $(cat "$w/$name.status"), links $links, msgcount '$count'"
        done
        ok=0
        [[ $chosen == "status 0, links 1, msgcount '0'" ]] && ok=1
        result "7000 descriptors, this kernel: the pass ($chosen)" "$ok"
        ok=0
        [[ $chosen_elsewhere == "status 0, links 0, msgcount '???'" ]] && ok=1
        result "7000 descriptors, another kernel: /proc ($chosen_elsewhere)" "$ok"
    fi
fi

ps_finish
