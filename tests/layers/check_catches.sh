#!/usr/bin/env bash
# scripts/check-layers on a copy of src/: the tree as it is passes; an
# include from a lower folder of src/LAYERS to a higher one, and an include
# cycle, each fail it with the file and line named.
# Usage: check_catches.sh REPOSITORY
set -uo pipefail
repo=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/portspace-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }

# planted NAME EXPECTED-PATTERN EDIT...: a fresh copy with EDIT run in it;
# check-layers must fail and say EXPECTED-PATTERN.
planted() {
    local name=$1 pattern=$2
    shift 2
    rm -rf "$work/tree" && mkdir "$work/tree" && cp -r "$repo/src" "$work/tree/src"
    (cd "$work/tree" && "$@")
    if out=$("$repo/scripts/check-layers" --root "$work/tree" 2>&1); then
        fail "$name: passed"
    elif grep -qE "$pattern" <<<"$out"; then
        ok "$name"
    else
        fail "$name: did not say /$pattern/: $out"
    fi
}

rm -rf "$work/tree" && mkdir "$work/tree" && cp -r "$repo/src" "$work/tree/src"
if out=$("$repo/scripts/check-layers" --root "$work/tree" 2>&1); then
    ok "the tree as it is"
else
    fail "the tree as it is: $out"
fi

planted "proc/ includes mach/" \
    'kernel/linux/proc/proc_text.h:[0-9]+: includes kernel/linux/mach/arrays.h: kernel/linux/mach/ is above kernel/linux/proc/' \
    sed -i '0,/^#include/s//#include "kernel\/linux\/mach\/arrays.h"\n#include/' src/kernel/linux/proc/proc_text.h
planted "the listing includes a kind" \
    'kernel/linux/target/snapshot.cpp:[0-9]+: includes kernel/linux/kinds/epoll.h' \
    sed -i '0,/^#include/s//#include "kernel\/linux\/kinds\/epoll.h"\n#include/' src/kernel/linux/target/snapshot.cpp
planted "support/ includes report/" \
    'support/assertion.h:[0-9]+: includes report/report.h: report/ is above support/' \
    sed -i '0,/^#include\|^#pragma once/s//&\n#include "report\/report.h"/' src/support/assertion.h
planted "a cycle in one folder" \
    'include cycle: kernel/linux/target/(row_check|slots).h -> .* -> kernel/linux/target/\1.h' \
    bash -c 'cd src/kernel/linux/target &&
        sed -i "s|^#pragma once\$|#pragma once\n#include \"kernel/linux/target/row_check.h\"|" slots.h &&
        sed -i "s|^#pragma once\$|#pragma once\n#include \"kernel/linux/target/slots.h\"|" row_check.h'
planted "a folder not listed" \
    'kernel/linux/new/extra.h:[0-9]+: includes kernel/linux/ends/rules.h' \
    bash -c 'mkdir src/kernel/linux/new && printf "#pragma once\n#include \"kernel/linux/ends/rules.h\"\n" >src/kernel/linux/new/extra.h'
exit $failed
