#!/usr/bin/env bash
# Options, argv[0] and the report on the tool's own process.
# Usage: options.sh PORTSPACE FDHOLDER
# holder_start assigns its variable and tables are picked by name:
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
ps_init "$@"

# With its standard input an empty pipe and its standard output a pipe, the
# tool's own name space is exactly those two ends (standard error is a file).
own=$(golden <<'GOLDEN'
    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0x1        1                                         
GOLDEN
)
own_wide=$(golden <<'GOLDEN'
    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
     0x1        1                                         
GOLDEN
)
for args in "" "-w" "-ww" "-w -w"; do
    want=$own
    [[ -n $args ]] && want=$own_wide
    # shellcheck disable=SC2086 # the options are meant to split
    check --stdin=pipe "own process: '$args'" 0 "$want" /dev/null -- "$PORTSPACE" $args
done

# A bad option: glibc getopt's line (with argv[0] as given), then the usage
# text with the program name; nothing on standard output, status 1, and no
# target after it is looked up.
usage_for() {
    PS_SUBST_PROG=$1 PS_SUBST_ARGV0=$2 PS_SUBST_OPT=$3 golden <<'GOLDEN'
@ARGV0@: invalid option -- '@OPT@'
usage: @PROG@ [options] [ [ pid | name ]... ]
       Send, Receive, SendOnce, PortSet, DeadName = right reference counts
       DNR = dead name request
       -w wide output, with lots of extra info
          flg      = N (no senders) P (port dead) S (send rights)
          seqno    = sequence number
          mscount  = make-send count
          qlimit   = queue limit
          msgcount = message count
          sorights = send-once right count
          pset     = port set count
       -e endpoints: after each row, what the name denotes and its other ends
          -> PID (command) name, ... = who holds another end, or an address
          (N unreadable)            = processes that could not be read
       -j JSON: one document, each row with the wide-output columns
       -a all processes, in process ID order (no pid or name with it)
       -m metrics: Prometheus text for node_exporter, summed per command
GOLDEN
}

holder_start pid --name "ps$(random_letters)" pipe-r:3

# args | option letter getopt names
while IFS='|' read -r args letter; do
    # shellcheck disable=SC2086
    check "bad option: $args" 1 /dev/null "$(usage_for portspace "$PORTSPACE" "$letter")" \
        -- "$PORTSPACE" $args
done <<EOF2
-x|x
-h|h
-wx|x
-x $pid|x
-w -x $pid|x
--help|-
EOF2

# argv[0] | args | expected standard error
# The program name is argv[0] after its last '/': all of it without one,
# empty when argv[0] ends in '/'.
check "argv[0] without a slash" 1 /dev/null "$(usage_for portspace portspace x)" \
    -- -a portspace "$PORTSPACE" -x
check "argv[0] ending in a slash, bad option" 1 /dev/null "$(usage_for "" /opt/tools/ x)" \
    -- -a /opt/tools/ "$PORTSPACE" -x
empty_target_err=$(golden <<'GOLDEN'
: Failed with error 22.
GOLDEN
)
check "argv[0] ending in a slash, failing target" 1 /dev/null "$empty_target_err" \
    -- -a /opt/tools/ "$PORTSPACE" ""
renamed_err=$(golden <<'GOLDEN'
ps-alias: Failed with error 22.
GOLDEN
)
check "argv[0] with a directory" 1 /dev/null "$renamed_err" \
    -- -a ./bin/ps-alias "$PORTSPACE" ""

# -a names every process itself: a target beside it is refused with the
# usage text (getopt has nothing to say) and then one line that says why,
# before any lookup.
usage_alone=$(golden "$(tail -n +2 "$(usage_for portspace portspace x)")"$'\n'"portspace: -a takes no pid or name: it reports on every process"$'\n')
while IFS='|' read -r args; do
    # shellcheck disable=SC2086
    check "-a with a target: $args" 1 /dev/null "$usage_alone" \
        -- -a portspace "$PORTSPACE" $args
done <<EOF2
-a $pid
-a -w $pid
-aj $pid
-a -- $pid
-j -a nosuchname
-m -a $pid
EOF2

# -m writes a document of its own: not with -j's; the usage text alone.
usage_only=$(golden "$(tail -n +2 "$(usage_for portspace portspace x)")"$'\n')
while IFS='|' read -r args; do
    # shellcheck disable=SC2086
    check "-m with -j: $args" 1 /dev/null "$usage_only" \
        -- -a portspace "$PORTSPACE" $args
done <<EOF2
-m -j
-jm $pid
-a -m -j
EOF2

ps_finish
