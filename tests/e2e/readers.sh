#!/usr/bin/env bash
# The two readers of a descriptor table, /proc and the kernel pass, on the
# same targets (PORTSPACE_READER forces each): the same rows, the same other
# ends with -a -e, and with -w the same cells but for a pipe's or FIFO's
# queue, which only the pass reads: there qlimit is the ring's slots and
# msgcount the bytes that FIONREAD says wait (empty, partly filled, partly
# read, full, O_DIRECT packets, a large ring wrapped around, a FIFO); the
# sockets, timerfds, signalfds and io_urings that the pass reads too give
# both the fixture's numbers, and the pass then reads no /proc file or
# socket dump for them. Where
# the pass cannot load (built without it, an ordinary user, no CAP_BPF), the
# forced pass gives /proc's output. A user with CAP_BPF and CAP_PERFMON but
# no access to a root-owned target's /proc/PID/fd is refused as by /proc,
# and reads its own processes' pipes through the pass.
# Runs in a PID namespace of its own, for -a.
# Usage: readers.sh PORTSPACE FDHOLDER PIPE_BYTES BPF(ON|OFF)
# shellcheck disable=SC2154,SC2034,SC2119,SC2054 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/readers.sh" "$@"

source "$here/../fixtures/harness.sh"
# shellcheck source=holder.sh
source "$here/holder.sh"
ps_init "$1" "$2"
PIPE_BYTES=$3
BPF=$4

# The pass loads for root of the first user namespace, or for CAP_BPF with
# CAP_PERFMON (or CAP_SYS_ADMIN) there.
capable=0
if [[ $BPF == ON && $(cat /proc/self/uid_map) =~ ^[[:space:]]*0[[:space:]]+0[[:space:]] ]]; then
    caps=$((16#$(awk '/^CapEff:/ { print $2 }' /proc/self/status)))
    if (((caps >> 21 & 1) || ((caps >> 38 & 1) && (caps >> 39 & 1)))); then
        capable=1
    fi
fi
if [[ $BPF != ON ]]; then
    skip_part "the pass's own numbers" "built without the kernel pass (PORTSPACE_BPF off)"
elif ((!capable)); then
    skip_part "the pass's own numbers" "no CAP_BPF and CAP_PERFMON in the first user namespace"
fi

# report FILE READER ARGS...: portspace ARGS with that reader; its pid in
# $self.
report() {
    local file=$1 reader=$2
    shift 2
    (close_extra_fds; PORTSPACE_READER=$reader exec "$PORTSPACE" "$@") </dev/null >"$file" 2>"$file.err" &
    self=$!
    wait "$self"
    echo $? >"$file.status"
}

# pipe_names PID: the names of PID's pipe and FIFO descriptors, as the
# report writes them (0, 0xa, ...).
pipe_names() {
    local link fd
    for link in "/proc/$1/fd/"*; do
        fd=${link##*/}
        if [[ $(readlink "$link") == pipe:* || -p $link ]]; then
            if ((fd == 0)); then echo 0; else printf '%#x\n' "$fd"; fi
        fi
    done
}

# masked FILE NAMES...: FILE's rows with blanks squeezed, and qlimit and
# msgcount (the fourth and third fields from the end) of the rows of NAMES
# replaced by "q m".
masked() {
    local file=$1
    shift
    awk -v names="$*" '
        BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) pipe[list[i]] = 1 }
        ($1 in pipe) && NF >= 8 { $(NF - 3) = "q"; $(NF - 2) = "m" }
        { $1 = $1; print }' "$file"
}

fail_case() {
    echo "FAIL $1"
    PS_FAILED=$((PS_FAILED + 1))
}

# same NAME A B: A and B are the same file (and so are their standard error
# and exit status).
same() {
    local name=$1 a=$2 b=$3 part ok=1
    PS_CASES=$((PS_CASES + 1))
    for part in "" .err .status; do
        if ! cmp -s "$a$part" "$b$part"; then
            echo "--- $name: ${part:-.out} differs"
            diff -u "$a$part" "$b$part" | head -40
            ok=0
        fi
    done
    if ((ok)); then echo "ok   $name"; else fail_case "$name"; fi
}

# same_masked NAME PID A B: as same, for -w reports of PID, with its pipes'
# queue cells left out.
same_masked() {
    local name=$1 pid=$2 a=$3 b=$4
    mapfile -t names < <(pipe_names "$pid")
    masked "$a" "${names[@]}" >"$a.masked"
    masked "$b" "${names[@]}" >"$b.masked"
    cp "$a.err" "$a.masked.err"
    cp "$a.status" "$a.masked.status"
    cp "$b.err" "$b.masked.err"
    cp "$b.status" "$b.masked.status"
    same "$name" "$a.masked" "$b.masked"
}

# queues_are NAME REPORT WANT: every line "NAME BYTES SLOTS" of the file WANT
# has its row in the -w REPORT with qlimit SLOTS and msgcount BYTES.
queues_are() {
    local name=$1 report=$2 want=$3 port bytes slots row ok=1
    PS_CASES=$((PS_CASES + 1))
    while read -r port bytes slots; do
        row=$(awk -v p="$port" '$1 == p { print $(NF - 3), $(NF - 2) }' "$report")
        if [[ $row != "$slots $bytes" ]]; then
            echo "--- $name: $port shows qlimit and msgcount '$row', FIONREAD and the ring say '$slots $bytes'"
            ok=0
        fi
    done <"$want"
    if ((ok)); then echo "ok   $name"; else fail_case "$name"; fi
}

# pipe_bytes_start VAR WANT DIR [SETPRIV...]: starts the fixture (through
# SETPRIV... where given) with a FIFO in DIR, its pid in VAR and its queue
# lines in the file WANT.
pipe_bytes_start() {
    local _var=$1 want=$2 dir=$3 fd
    shift 3
    mkfifo "$dir/in"
    (close_extra_fds; exec "$@" "$PIPE_BYTES" "$dir/fifo") <"$dir/in" >"$dir/out" 2>"$dir/err" &
    PS_HOLDER_PIDS+=($!)
    exec {fd}>"$dir/in"
    PS_HOLDER_FDS+=("$fd")
    local tries=0
    until grep -qx end "$dir/out" 2>/dev/null; do
        if ((++tries > 500)); then
            echo "pipe_bytes did not start: $(cat "$dir/err")" >&2
            exit 1
        fi
        sleep 0.01
    done
    printf -v "$_var" '%s' "$(head -1 "$dir/out")"
    sed '1d; $d' "$dir/out" >"$want"
}

w=$PS_WORK
name="ps$(random_letters)"
e2e_holder_start holder "$name"
mkdir "$w/bytes"
pipe_bytes_start bytes "$w/bytes.want" "$w/bytes"
# The kinds whose queues the pass reads beside pipes, with known numbers
# (name, msgcount, qlimit below); one thread, so that the pass reads its
# signalfds too.
kinds_requests=(unix-parts:10,11=100,50 unix-datagrams:12,13=30,70
    unix-records:14,15=30,70 unix-datagrams:16,17= unix-listen:18=9
    tcp-unread:26,27=200 tcp-listen:28,29=3
    timerfd:20=0 timerfd:21=1 timerfd:22=2 timerfd:23=3
    signalfd:30=10,12,-28 signalfd:31=10,35,35 signalfd:32=
    epoll:50=10,12,20 epoll:51=)
udp=0
if "$FDHOLDER" udp6-unread:3,4=1 </dev/null >/dev/null 2>&1; then
    kinds_requests+=(udp6-unread:24,25=40)
    udp=1
else
    skip_part "a UDP socket's queue" "no UDP on ::1 here"
fi
rings=0
if "$FDHOLDER" io_uring:3=0 </dev/null >/dev/null 2>&1; then
    kinds_requests+=(io_uring:40=0 io_uring:41=8)
    rings=1
else
    skip_part "io_uring queues" "the kernel does not let this process set up a ring"
fi
holder_start kinds "${kinds_requests[@]}"
cat >"$w/kinds.want" <<'EOF'
0xa 150 0
0xc 30 0
0xe 100 0
0x10 0 0
0x12 0 9
0x14 0 0
0x15 1 0
0x16 ??? 0
0x17 0 0
0x1a 200 0
0x1c 1 3
0x1e 3 0
0x1f ??? 0
0x20 0 0
EOF
if ((rings)); then
    printf '%s\n' "0x28 0 16" "0x29 8 16" >>"$w/kinds.want"
fi

for target in holder bytes kinds; do
    pid=${!target}
    report "$w/$target.proc" proc "$pid"
    report "$w/$target.bpf" bpf "$pid"
    same "$target: plain rows" "$w/$target.proc" "$w/$target.bpf"
    report "$w/$target.wproc" proc -w "$pid"
    report "$w/$target.wbpf" bpf -w "$pid"
    same_masked "$target: -w rows but the pipes' queues" "$pid" "$w/$target.wproc" "$w/$target.wbpf"
done

# Every process of the namespace, with their other ends.
# Each run reports itself, under its own pid: that section is left out.
for reader in proc bpf; do
    f=$w/every.$reader
    report "$f" "$reader" -a -e
    awk -v self="Mach ports for '$self' ($self):" '/^Mach ports for / { skip = ($0 == self) } !skip' \
        "$f" >"$f.others"
    cp "$f.err" "$f.others.err"
    cp "$f.status" "$f.others.status"
done
same "-a -e: every other process" "$w/every.proc.others" "$w/every.bpf.others"

# The same as JSON, where every row has its status: with the pass one walk
# over every process lists them all, and the scan's records serve the
# reports. The bytes are /proc's but for the pipes' and FIFOs' queue cells,
# which only the pass reads: those are checked to be null under /proc and
# numbers under the pass, and then left out.
for args in "-a -e -j" "-a -j"; do
for reader in proc bpf; do
    f=$w/json.$reader
    # shellcheck disable=SC2086 # the options, one word each
    report "$f" "$reader" $args
    python3 - "$f" "$self" "$reader" "$capable" >"$f.others" 2>"$f.check" <<'PY'
import json, os, stat, sys
path, self_pid, reader, capable = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
processes = [p for p in json.load(open(path)) if p["pid"] != self_pid]
queues = 0
def is_pipe(pid, name):
    # Without -e no identity tells the kind: the live descriptor does.
    try:
        return stat.S_ISFIFO(os.stat(f"/proc/{pid}/fd/{name}").st_mode)
    except OSError:
        return False
for process in processes:
    for row in process["rows"] or []:
        identity = (row.get("endpoints") or {}).get("identity")
        status = row.get("status")
        pipe = (identity.startswith(("pipe:", "fifo ")) if identity is not None
                else is_pipe(process["pid"], row["name"]))
        if status is None or not pipe:
            continue
        cells = (status["qlimit"], status["msgcount"])
        if reader == "bpf" and capable:
            if None in cells:
                print(f"pid {process['pid']} {row['name']}: the pass left {cells}", file=sys.stderr)
            queues += 1
        elif cells != (None, None):
            print(f"pid {process['pid']} {row['name']}: /proc gave {cells}", file=sys.stderr)
        status["qlimit"] = status["msgcount"] = "q"
if reader == "bpf" and capable and queues == 0:
    print("no pipe or FIFO read end had a status", file=sys.stderr)
json.dump(processes, sys.stdout, indent=0)
PY
    cat "$f.err" "$f.check" >"$f.others.err"
    cp "$f.status" "$f.others.status"
done
same "$args: every other process, the pipes' queues apart" "$w/json.proc.others" "$w/json.bpf.others"
done

if ((capable)) && ! command -v strace >/dev/null; then
    skip_part "the fdinfo reads of -e's eventfds" "strace is not installed"
elif ((capable)); then
    # With the pass an eventfd's id comes from its record: -e's scan opens
    # no process's fdinfo directory for the holder's eventfds, which /proc's
    # reader does.
    for reader in proc bpf; do
        (close_extra_fds; PORTSPACE_READER=$reader exec strace -f -qq -y -e trace=openat \
            -o "$w/trace.$reader" "$PORTSPACE" -e "$holder") </dev/null >/dev/null 2>&1
    done
    # The fdinfo files of the holder's eventfds, opened in its fdinfo
    # directory (strace -y names the directory a descriptor is).
    eventfds=$(for link in /proc/"$holder"/fd/*; do
        [[ $(readlink "$link") != "anon_inode:[eventfd]" ]] || printf '%s|' "${link##*/}"
    done)
    opens() { grep -cE "fdinfo>, \"(${eventfds%|})\"" "$1"; }
    # -a and -a -e walk every process's table in one pass: one iterator
    # link unlimited to a process, besides those of the tool's own table
    # (its report's, and with -e the scan's).
    for args in "-a" "-a -e"; do
        # shellcheck disable=SC2086 # the options, one word each
        (close_extra_fds; PORTSPACE_READER=bpf exec strace -f -qq -e trace=bpf \
            -o "$w/links" "$PORTSPACE" $args) </dev/null >/dev/null 2>&1
        whole=$(grep -c 'BPF_LINK_CREATE.*iter_info_len=0' "$w/links")
        own=$(grep 'BPF_LINK_CREATE' "$w/links" | grep -vc 'iter_info_len=0')
        PS_CASES=$((PS_CASES + 1))
        most=1
        [[ $args != *-e* ]] || most=2
        if ((whole == 1 && own <= most)); then
            echo "ok   pass: $args walks every process once"
        else
            echo "--- $args: $whole walks of every process, $own of one process"
            fail_case "pass: $args walks every process once"
        fi
    done
    PS_CASES=$((PS_CASES + 1))
    if (($(opens "$w/trace.proc") > 0 && $(opens "$w/trace.bpf") == 0)); then
        echo "ok   pass: -e reads no fdinfo for the eventfds' ids"
    else
        echo "--- fdinfo directories opened: /proc $(opens "$w/trace.proc"), pass $(opens "$w/trace.bpf")"
        fail_case "pass: -e reads no fdinfo for the eventfds' ids"
    fi
fi

if ((capable)); then
    queues_are "pass: pipe and FIFO queues equal FIONREAD" "$w/bytes.wbpf" "$w/bytes.want"
    # The holder's pipes and FIFOs are empty, with rings of the default 16
    # slots; write ends alone have no receive status.
    pipe_names "$holder" | awk 'NR == FNR { pipe[$1] = 1; next }
        ($1 in pipe) && NF >= 8 { print $1, 0, 16 }' - "$w/holder.wbpf" >"$w/holder.want"
    PS_CASES=$((PS_CASES + 1))
    if [[ $(wc -l <"$w/holder.want") -eq 5 ]]; then
        echo "ok   pass: the holder's five pipe and FIFO read ends have a receive status"
    else
        fail_case "pass: the holder's five pipe and FIFO read ends have a receive status"
    fi
    queues_are "pass: the holder's empty pipes" "$w/holder.wbpf" "$w/holder.want"
    queues_are "pass: sockets, timers, signals and rings as the fixture made them" \
        "$w/kinds.wbpf" "$w/kinds.want"
    # UDP's figure is buffer memory, not the datagram's 40 bytes: only
    # that it is there (the readers' equality above says it is /proc's).
    if ((udp)); then
        PS_CASES=$((PS_CASES + 1))
        if awk '$1 == "0x18" && $(NF - 2) + 0 >= 40 { found = 1 } END { exit !found }' \
            "$w/kinds.wbpf"; then
            echo "ok   pass: a UDP socket's datagram in its receive memory"
        else
            fail_case "pass: a UDP socket's datagram in its receive memory"
        fi
    fi

    # The pass answered those cells itself: -w reads no fdinfo of the kinds
    # it reads, no socket table of /proc/PID/net, and asks sock_diag nothing
    # that the plain table (its dead names) does not ask.
    if ! command -v strace >/dev/null; then
        skip_part "the pass's reads replace /proc's" "strace is not installed"
    else
        for wide in plain -w; do
            args=("$kinds")
            [[ $wide == plain ]] || args=(-w "$kinds")
            (close_extra_fds; PORTSPACE_READER=bpf exec strace -qq -e trace=openat,sendto,sendmsg \
                -o "$w/trace.$wide" "$PORTSPACE" "${args[@]}") </dev/null >/dev/null 2>&1
        done
        PS_CASES=$((PS_CASES + 1))
        opened=$(grep -E 'openat\([0-9]+, "(2[0-3]|3[0-2]|4[01]|51|net/[a-z0-9]+)"' "$w/trace.-w" || true)
        asked=$(grep -c '^send' "$w/trace.-w" || true)
        asked_plain=$(grep -c '^send' "$w/trace.plain" || true)
        if [[ -z $opened && $asked == "$asked_plain" ]] && grep -q 'openat([0-9]*, "50"' "$w/trace.-w"; then
            echo "ok   pass: -w reads those queues from the pass alone"
        else
            echo "--- opened: $opened; sock_diag requests with -w $asked, plain $asked_plain"
            fail_case "pass: -w reads those queues from the pass alone"
        fi
    fi

    # A user with CAP_BPF and CAP_PERFMON alone, on a copy it may run.
    shared=$(mktemp -d "${TMPDIR:-/tmp}/portspace-bpf-readers.XXXXXX")
    trap 'ps_cleanup; rm -rf "$shared"' EXIT
    chmod 755 "$shared"
    cp "$PORTSPACE" "$PIPE_BYTES" "$shared/"
    chmod 755 "$shared/${PORTSPACE##*/}" "$shared/${PIPE_BYTES##*/}"
    mkdir "$shared/own"
    chown nobody "$shared/own"
    nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    capped=("${nobody[@]}" --inh-caps +bpf,+perfmon --ambient-caps +bpf,+perfmon)
    PORTSPACE=$shared/${PORTSPACE##*/}
    PIPE_BYTES=$shared/${PIPE_BYTES##*/}
    for reader in proc bpf; do
        (close_extra_fds; PORTSPACE_READER=$reader exec "${capped[@]}" "$PORTSPACE" -w "$bytes") \
            </dev/null >"$w/capped.$reader" 2>"$w/capped.$reader.err"
        echo $? >"$w/capped.$reader.status"
    done
    same "CAP_BPF user on a root-owned target: refused as by /proc" "$w/capped.proc" "$w/capped.bpf"
    PS_CASES=$((PS_CASES + 1))
    if grep -q "Could not attach to process $bytes" "$w/capped.bpf.err"; then
        echo "ok   CAP_BPF user on a root-owned target: Could not attach"
    else
        echo "--- the refusal: $(cat "$w/capped.bpf.err")"
        fail_case "CAP_BPF user on a root-owned target: Could not attach"
    fi
    pipe_bytes_start own "$w/own.want" "$shared/own" "${nobody[@]}"
    (close_extra_fds; PORTSPACE_READER=bpf exec "${capped[@]}" "$PORTSPACE" -w "$own") \
        </dev/null >"$w/own.bpf" 2>/dev/null
    queues_are "CAP_BPF user on its own process: the pass's queues" "$w/own.bpf" "$w/own.want"
    (close_extra_fds; PORTSPACE_READER=bpf exec "${nobody[@]}" "$PORTSPACE" -w "$own") \
        </dev/null >"$w/own.user" 2>"$w/own.user.err"
    echo $? >"$w/own.user.status"
    (close_extra_fds; PORTSPACE_READER=proc exec "${nobody[@]}" "$PORTSPACE" -w "$own") \
        </dev/null >"$w/own.userproc" 2>"$w/own.userproc.err"
    echo $? >"$w/own.userproc.status"
    same "ordinary user: the forced pass is /proc's output" "$w/own.userproc" "$w/own.user"
fi

ps_finish
