#!/usr/bin/env bash
# Targets: lookup by pid and by name, several targets, failing and ambiguous
# targets, and what stands on each stream when the run stops.
# Usage: targets.sh PORTSPACE FDHOLDER
# holder_start assigns its variable and tables are picked by name:
# shellcheck disable=SC2154,SC2034 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
ps_init "$@"

# Three holders whose names overlap: pa-R is also part of pa-Ry, pb-R only
# of pb-Rz, and -R and pa- of more than one.
R=$(random_letters)
holder_start a --name "pa-$R" socketpair:3,4
holder_start b --name "pb-${R}z" pipe-w:5
holder_start c --name "pa-${R}y" pipe-r:3

# Standard input of each holder is the receive right at name 0.
table_a=$(cat <<'TABLE'
    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0x3        1        1                                
     0x4        1        1                                
TABLE
)
table_b=$(cat <<'TABLE'
    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0x5        1                                         
TABLE
)
table_b_wide=$(cat <<'TABLE'
    Name     Send  Receive SendOnce  PortSet DeadName DNR flg    seqno  mscount   qlimit msgcount sorights     pset
    ----     ----  ------- --------  ------- -------- --- ---    -----  -------   ------ -------- --------     ----
       0                 1                                ---        0        0      ???      ???        0        0
     0x5        1                                         
TABLE
)

# reports [TARGET PID TABLE]...: what a run on these targets writes: each
# target heading with its blank line and table, one blank line between two.
reports() {
    local first=1
    while (($# >= 3)); do
        ((first)) || printf '\n'
        first=0
        printf "Mach ports for '%s' (%s):\n\n" "$1" "$2"
        [[ -z $3 ]] || printf '%s\n' "$3"
        shift 3
    done
}
# then_blank CMD...: CMD's output and the blank line written before the
# target that failed.
then_blank() {
    "$@"
    printf '\n'
}

# target | holder pid | table | args
while IFS='|' read -r name target pid table args; do
    # shellcheck disable=SC2086 # args are meant to split
    check "$name" 0 "$(out_of reports "$target" "$pid" "${!table}")" /dev/null \
        -- "$PORTSPACE" $args "$target"
done <<CASES
by pid|$a|$a|table_a|
equal name, though pa-${R}y contains it too|pa-$R|$a|table_a|
part of one name|pb-$R|$b|table_b|
hyphen-led target after --|-${R}z|$b|table_b|--
-w, then a hyphen-led target after --|-${R}z|$b|table_b_wide|-w --
CASES

# Numbers that no command name can contain: the heading keeps the text as
# given, and the value is what strtol reads in base 10.
for text in "$(printf '%020d' "$a")" "+$a" "  $a" "0$a"; do
    check "numeric form '$text'" 0 "$(out_of reports "$text" "$a" "$table_a")" /dev/null \
        -- "$PORTSPACE" "$text"
done
err22=$(golden "portspace: Failed with error 22.
")
for text in "$a " "${a}x" "0x$a"; do
    check "not a number: '$text'" 1 /dev/null "$err22" -- "$PORTSPACE" "$text"
done
# Beyond a pid_t: refused, not wrapped (4294967297 would be process 1).
for text in 4294967297 2147483648 -2147483649 99999999999999999999; do
    check "out of range: $text" 1 /dev/null "$err22" -- "$PORTSPACE" -- "$text"
done

# Two tables are separated by exactly one blank line, with none at the end;
# a hyphen-led argument after the first target is a target, not an option.
for second in "pb-${R}z" "-${R}z"; do
    check "two targets, the second '$second'" 0 \
        "$(out_of reports "pa-$R" "$a" "$table_a" "$second" "$b" "$table_b")" /dev/null \
        -- "$PORTSPACE" "pa-$R" "$second"
done

# A run stops at the first failing target: the blank line before it is
# already written, later targets are not handled.
first_then_blank=$(out_of then_blank reports "pa-$R" "$a" "$table_a")
check "empty first target" 1 /dev/null "$err22" -- "$PORTSPACE" "" "pa-$R"
check "empty second target" 1 "$first_then_blank" "$err22" -- "$PORTSPACE" "pa-$R" "" "pb-${R}z"
check "second target matches nothing" 1 "$first_then_blank" "$err22" \
    -- "$PORTSPACE" "pa-$R" "no$R" "pb-${R}z"

ambiguous() {
    golden "portspace: '$1' does not denote a unique process.
portspace: Failed with error 22.
"
}
# A lone hyphen ends the options like "--" does, and is a target itself.
for args in "-- -$R" "pa-" "-" "-- -"; do
    text=${args##* }
    # shellcheck disable=SC2086
    check "ambiguous: $args" 1 /dev/null "$(ambiguous "$text")" -- "$PORTSPACE" $args "pa-$R"
done
check "ambiguous second target" 1 "$first_then_blank" "$(ambiguous "pa-")" \
    -- "$PORTSPACE" "pa-$R" "pa-" "pb-${R}z"

# A pid that no process has: the heading is written, then the attach fails.
attach_err=$(golden "portspace: Could not attach to process 999999 (0x000005).
portspace: Failed with error 5.
")
check "pid of no process" 1 "$(out_of reports 999999 999999 "")" "$attach_err" \
    -- "$PORTSPACE" 999999
check "pid of no process as second target" 1 \
    "$(out_of reports "pa-$R" "$a" "$table_a" 999999 999999 "")" "$attach_err" \
    -- "$PORTSPACE" "pa-$R" 999999 "pb-${R}z"

ps_finish
