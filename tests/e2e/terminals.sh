#!/usr/bin/env bash
# Terminals without /proc/tty/drivers (bind-mounted over, or a sandbox
# without /proc/tty): the tool, in a mount namespace where the table is
# empty or missing, lists a ptmx and a pty master and peer of a devpts
# instance exactly as it does with the table.
# Usage: terminals.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
source "$(dirname "$0")/../fixtures/skip.sh"

unshare -m true 2>/dev/null || skip_test "unshare -m is refused here: no private mount namespace"
ps_init "$@"

# The holder in a mount namespace of its own with a devpts instance.
holder_in_private_mounts
holder_start pid ptmx:10 pts:20,21
PS_SUBST_PID=$pid

want=$(golden <<'GOLDEN'
Mach ports for '@PID@' (@PID@):

    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
     0xa        1        1                                --S        0        0      ???      ???        0        0
    0x14        1        1                                --S        0        0      ???      ???        0        0
    0x15        1        1                                --S        0        0      ???      ???        0        0
GOLDEN
)
# Only the holder's terminals: its other descriptors (the harness's pipes)
# are the same in every run and would say nothing here.
only_terminals() {
    "$@" | awk 'NR <= 4 || $1 == "0xa" || $1 == "0x14" || $1 == "0x15"'
}
check "with the driver table" 0 "$want" /dev/null -- \
    bash -c "$(declare -f only_terminals); only_terminals \"\$@\"" sh "$PORTSPACE" -w "$pid"
# shellcheck disable=SC2016 # expanded by the inner shell
hide_table='mount --bind /dev/null /proc/tty/drivers && exec "$@"'
# shellcheck disable=SC2016
no_proc_tty='mount -t tmpfs none /proc/tty && exec "$@"'
for how in hide_table no_proc_tty; do
    check "driver table: $how" 0 "$want" /dev/null -- \
        bash -c "$(declare -f only_terminals); only_terminals \"\$@\"" sh \
        unshare -m --propagation private sh -c "${!how}" sh "$PORTSPACE" -w "$pid"
done

ps_finish
