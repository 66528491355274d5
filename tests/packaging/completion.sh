#!/usr/bin/env bash
# Drives _portspace as bash does on Tab, against processes started here under
# names of their own. Usage: completion.sh COMPLETIONFILE
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
file=$1
work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The command name is the executable's file name (15 characters at most), so
# run copies of sleep under names that no other process has.
tag=$(printf '%05d%05d' $$ $((RANDOM % 100000)))
plain=pscomp$tag     # 16 characters: the kernel keeps the first 15
plain=${plain:0:15}
blank="psc ${tag}"
cp /bin/sleep "$work/$plain"
cp /bin/sleep "$work/$blank"
for exe in "$plain" "$plain" "$blank"; do
    "$work/$exe" 60 &
    pids+=($!)
done
# Wait until the copies have exec'd and show their names.
for _ in $(seq 100); do
    [ "$(cat /proc/"${pids[2]}"/comm 2>/dev/null)" = "$blank" ] &&
        [ "$(cat /proc/"${pids[0]}"/comm 2>/dev/null)" = "$plain" ] && break
    sleep 0.05
done

# complete WORD... : the replies for the last word, one per line.
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _portspace
             printf "%s\n" "${COMPREPLY[@]}"' complete "$file" "$@"
}

status=0
fail() { echo "$*"; status=1; }

# Words typed | exact replies expected ("" for none).
escaped=$(printf '%q' "$blank")
args=()
while IFS='|' read -r words expected; do
    eval "args=($words)"
    got=$(complete_words portspace "${args[@]}")
    expected=${expected//\\n/$'\n'}
    [ "$got" = "$expected" ] || fail "portspace ${words}<Tab>: expected [$expected], got [$got]"
done <<EOT
-|-a\n-e\n-j\n-m\n-w
-w|-w
-e|-e
-j|-j
-a|-a
-m|-m
-e -|-a\n-e\n-j\n-m\n-w
-m -|-a\n-e\n-m\n-w
-j -|-a\n-e\n-j\n-w
-wm -|-a\n-e\n-m\n-w
-m ${plain:0:10}|$plain
-m -a ${plain:0:10}|
-- -m -|
-e -w ${plain:0:12}|$plain
-x|
${plain:0:10}|$plain
-w ${plain:0:12}|$plain
-- ${plain:0:12}|$plain
-- -|
$(printf '%q' "${blank:0:6}")|$escaped
"'${blank:0:6}"|$blank
$plain -|
$plain -w|
-w $plain ${plain:0:9}|$plain
-a ${plain:0:10}|
-j -a -w ${plain:0:10}|
-wa ${plain:0:10}|
-j ${plain:0:10}|$plain
-- -a ${plain:0:10}|$plain
EOT

# An empty word offers the option and every name, each once.
got=$(complete_words portspace "")
grep -qx -- -w <<<"$got" || fail "empty word: -w not offered"
grep -qx -- -e <<<"$got" || fail "empty word: -e not offered"
[ "$(grep -cxF -- "$plain" <<<"$got")" -eq 1 ] || fail "empty word: $plain not offered exactly once"
grep -qxF -- "$escaped" <<<"$got" || fail "empty word: $escaped not offered"

# Names come sorted (byte order), each once.
got=$(complete_words portspace "'")
[ "$got" = "$(LC_ALL=C sort -u <<<"$got")" ] || fail "names are not sorted and unique: [$got]"

# Kernel threads hold no descriptors: neither their names nor their process
# IDs are offered, though a process of the same user with a name is.
# kthreadd (pid 2) is the parent of every kernel thread where the kernel's
# threads are visible at all.
kthread="" kthread_pid=""
for stat in /proc/[0-9]*/stat; do
    read -r -a fields 2>/dev/null <<<"$(sed 's/.*) //' "$stat" 2>/dev/null)" || continue
    if [ -n "${fields[6]-}" ] && ((fields[6] & 0x00200000)); then
        kthread_pid=${stat#/proc/} kthread_pid=${kthread_pid%/stat}
        kthread=$(cat "${stat%/stat}/comm" 2>/dev/null) && [ -n "$kthread" ] && break
    fi
done
if [ -n "$kthread" ]; then
    got=$(complete_words portspace "'$kthread")
    ! grep -qxF -- "$kthread" <<<"$got" || fail "kernel thread $kthread offered: [$got]"
    got=$(complete_words portspace "$kthread_pid")
    ! grep -qx -- "$kthread_pid" <<<"$got" || fail "kernel thread's pid $kthread_pid offered: [$got]"
    got=$(complete_words portspace "'$plain")
    [ "$got" = "$plain" ] || fail "user process $plain not offered: [$got]"
else
    skip_part "kernel threads" "no kernel thread is visible here (a container?)"
fi

# A numeric word offers process IDs only, those that start with it.
pid=${pids[2]}
for prefix in "$pid" "${pid:0:1}"; do
    got=$(complete_words portspace "$prefix")
    grep -qx "$pid" <<<"$got" || fail "numeric word $prefix: pid $pid not offered, got [$got]"
    bad=$(grep -vx "${prefix}[0-9]*" <<<"$got")
    [ -z "$bad" ] || fail "numeric word $prefix: offers [$bad]"
done

exit $status
