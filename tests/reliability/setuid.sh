#!/usr/bin/env bash
# A copy installed setuid or setgid reads only what its caller may read: it
# takes the real user and group for its own before it reads anything. As
# root, makes a setuid-root and a setgid-root copy in a directory of its
# own, starts a holder as root and one as nobody in group root, and runs
# both copies as nobody: each is refused the holder its privilege alone
# would have let it read, as a plain copy is; a plain copy run in group root
# does read the second holder, so the group is what decides there.
# Usage: setuid.sh PORTSPACE FDHOLDER HELPERS SANITIZE
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=rel_lib.sh
source "$(dirname "$0")/rel_lib.sh"
# shellcheck source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

((EUID == 0)) || skip_test "making a setuid-root copy needs root"
command -v setpriv >/dev/null || skip_test "setpriv (util-linux) is not installed"
# -a -e -j reads every process: only the test's own, in a PID namespace of its own.
# shellcheck source=../fixtures/own_pid_namespace.sh
source "$(dirname "$0")/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$0" "$@"
# Its work directory only now: the run before the namespace ends in exec,
# which leaves no exit trap to take one away.
rel_init "$@"

copies=$(mktemp -d "${TMPDIR:-/tmp}/portspace-setuid.XXXXXX")
trap 'rm -rf "$copies"; rel_cleanup; ps_cleanup' EXIT
chmod 755 "$copies"
# Each copy under the tool's own name, which every diagnostic starts with.
mkdir "$copies/plain" "$copies/suid" "$copies/sgid"
for kind in plain suid sgid; do
    cp "$PORTSPACE" "$copies/$kind/portspace"
done
cp "$FDHOLDER" "$copies/fdholder"
chown -R root:root "$copies"
chmod 755 "$copies"/* "$copies/plain/portspace"
chmod 4755 "$copies/suid/portspace"
chmod 2755 "$copies/sgid/portspace"
if findmnt -no OPTIONS -T "$copies" | grep -qw nosuid; then
    skip_test "$copies is on a file system mounted nosuid"
fi

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
x=$(random_letters)
holder_start root_holder --name "ur$x" pipe:3,4 socketpair:5,6
printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=0 --clear-groups %s "$@"\n' \
    "$copies/fdholder" >"$copies/group-root-holder"
chmod 755 "$copies/group-root-holder"
FDHOLDER=$copies/group-root-holder holder_start group_holder --name "ug$x" pipe:3,4

refused() {
    golden "portspace: Could not attach to process $1 (0x000005).
portspace: Failed with error 5.
"
}
heading() {
    golden "Mach ports for '$1' ($1):

"
}
table=$(golden "Mach ports for '$group_holder' ($group_holder):

    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0x3                 1                                
     0x4        1                                         
")

check "plain copy as nobody: root's holder refused" 1 "$(heading "$root_holder")" \
    "$(refused "$root_holder")" -- "${as_nobody[@]}" "$copies/plain/portspace" "$root_holder"
check "setuid-root copy as nobody: root's holder refused" 1 "$(heading "$root_holder")" \
    "$(refused "$root_holder")" -- "${as_nobody[@]}" "$copies/suid/portspace" "$root_holder"
check "plain copy as nobody in group root: the group's holder read" 0 "$table" /dev/null \
    -- setpriv --reuid=65534 --regid=0 --clear-groups "$copies/plain/portspace" "$group_holder"
check "setgid-root copy as nobody: the group's holder refused" 1 "$(heading "$group_holder")" \
    "$(refused "$group_holder")" -- "${as_nobody[@]}" "$copies/sgid/portspace" "$group_holder"
# Its standard output is the pipe to the test: the one name it holds.
check "setgid-root copy as nobody: its own table" 0 \
    "$(golden "    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
     0x1        1                                         
")" /dev/null -- "${as_nobody[@]}" "$copies/sgid/portspace"

# Every process, with the ends: neither holder's rows, nor any end of theirs.
out=$PS_WORK/all
for copy in suid sgid; do
    PS_CASES=$((PS_CASES + 1))
    (close_extra_fds; exec "${as_nobody[@]}" "$copies/$copy/portspace" -a -e -j) </dev/null >"$out" 2>/dev/null
    if python3 - "$out" "$root_holder" "$group_holder" <<'PY'; then
import json, sys
doc = json.load(open(sys.argv[1]))
held = {int(sys.argv[2]), int(sys.argv[3])}
for entry in doc:
    if entry["pid"] in held and entry["rows"] is not None:
        sys.exit("read holder %d" % entry["pid"])
    for row in entry["rows"] or []:
        for end in (row.get("endpoints") or {}).get("ends", []):
            if end["pid"] in held:
                sys.exit("an end in holder %d" % end["pid"])
PY
        echo "ok   $copy copy -a -e -j as nobody: neither holder read"
    else
        echo "FAIL $copy copy -a -e -j as nobody read a holder"
        PS_FAILED=$((PS_FAILED + 1))
    fi
done

ps_finish
