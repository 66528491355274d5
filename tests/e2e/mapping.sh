#!/usr/bin/env bash
# Descriptors to rights on a real process, by pid and by name: every kind in
# its row, one reference each, rows in ascending descriptor order, regular
# files, directories and other devices (its standard output is /dev/null)
# left out.
# Usage: mapping.sh PORTSPACE FDHOLDER
# shellcheck disable=SC2154 source-path=SCRIPTDIR source=../fixtures/harness.sh
source "$(dirname "$0")/../fixtures/harness.sh"
# shellcheck source=holder.sh
source "$(dirname "$0")/holder.sh"
ps_init "$@"

name="ps$(random_letters)"
e2e_holder_start pid "$name"

table=$(cat <<'TABLE'
    Name     Send  Receive SendOnce  PortSet DeadName DNR
    ----     ----  ------- --------  ------- -------- ---
       0                 1                                
     0xa                 1                                
     0xb        1                                         
    0x14                 1                                
    0x15        1                                         
    0x1e        1        1                                
    0x1f        1        1                                
    0x28                 1                                
    0x29        1                                         
    0x2a        1        1                                
    0x32        1        1                                
    0x3c                                   1              
    0x3d                                   1              
    0x3e                                   1              
    0x3f                                   1              
    0x40                                   1              
    0x50        1        1                                
    0x5a        1        1                                
    0x5b        1        1                                
    0x5c        1        1                                
    0x5d        1        1                                
    0x5f        1        1                                
    0x64        1        1                                
    0x65        1        1                                
    0x66        1        1                                
    0x67        1        1                                
    0x68        1        1                                
    0x69        1        1                                
    0x6a        1        1                                
    0x6b        1        1                                
    0x6c        1        1                                
    0x6d        1        1                                
    0x6e        1        1                                
    0x6f        1        1                                
    0x70        1        1                                
TABLE
)

for by in pid name; do
    want=$(golden "Mach ports for '${!by}' ($pid):

$table
")
    check "by $by" 0 "$want" /dev/null -- "$PORTSPACE" "${!by}"
done

ps_finish
