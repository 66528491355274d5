#!/usr/bin/env bash
# A message queue is told from a regular file by its file system type: the
# listing asks statfs once per device, not once per regular file.
# Usage: statfs_once.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
source "$(dirname "$0")/../fixtures/skip.sh"

command -v strace >/dev/null || skip_test "strace is not installed"
strace -f -qq -o /dev/null true 2>/dev/null || skip_test "strace may not trace here"
ps_init "$@"

files=()
for fd in $(seq 10 49); do
    files+=("regfile:$fd")
done
holder_start pid "${files[@]}"

# The devices that the holder's regular files lie on.
devices=$(for link in /proc/"$pid"/fd/*; do
    [[ -f $link ]] && stat -L -c %d "$link"
done | sort -u | wc -l)
trace=$PS_WORK/trace
strace -f -qq -e trace=statfs -o "$trace" "$PORTSPACE" "$pid" >/dev/null
calls=$(grep -c 'statfs(' "$trace" || true)
PS_CASES=$((PS_CASES + 1))
if ((calls >= 1 && calls <= devices)); then
    echo "ok   statfs calls: $calls for $devices device(s) of 40 regular files"
else
    echo "FAIL statfs calls: $calls for $devices device(s) of 40 regular files"
    PS_FAILED=$((PS_FAILED + 1))
fi

ps_finish
