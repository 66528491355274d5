#!/usr/bin/env bash
# Runs scripts/darwin-check on scratch copies of the source tree. Unchanged,
# the copy must pass for both Darwin targets; with each planted fault it must
# fail, and for that fault's reason (the compiler's, linker's or check's own
# words), not for another.
# Usage: check_catches.sh SOURCE_DIR
set -euo pipefail
top=$1
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"

missing=()
command -v clang++ >/dev/null || missing+=(clang)
command -v llvm-ar >/dev/null && command -v llvm-objdump >/dev/null || missing+=(llvm)
command -v ld64.lld >/dev/null || command -v ld64.lld-14 >/dev/null ||
    [ -x /usr/lib/llvm-14/bin/ld64.lld ] || missing+=(lld)
if [ ${#missing[@]} -gt 0 ]; then
    skip_test "${missing[*]} not installed (scripts/install-deps test)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/portspace-darwin.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/base"
cp -r "$top/CMakeLists.txt" "$top/CMakePresets.json" "$top/cmake" "$top/src" "$top/scripts" \
    "$work/base/"
mkdir "$work/base/tests"
cp -r "$top/tests/testkernel" "$work/base/tests/"
rm -rf "$work/base"/build*

# case | file | sed script that plants the fault | targets | what the failure says
cases=(
    "linux header in the report|src/report/port_space.cpp|1i #include <sys/epoll.h>|arm64|'sys/epoll.h' file not found"
    "glibc-only call in the lookup|src/proclookup/find_process.cpp|/^    err = GetBSDProcessList/i \\    (void)gettid();|arm64|use of undeclared identifier 'gettid'"
    "Linux call behind its own prototype|src/report/port_space.cpp|/^kern_return_t PrintProcessPortSpace/{i extern \"C\" int epoll_create1(int flags);
a \\    (void)epoll_create1(0);
}|arm64|undefined symbol: _epoll_create1"
    "%u on a vm_size_t|src/report/port_set_members.cpp|/^    if (memberNames != nullptr) {/i \\    printf(\"%u\", static_cast<vm_size_t>(memberNamesCount));|arm64|format specifies type 'unsigned int' but the argument has type 'vm_size_t'"
    "%d on a long|src/frontend/main.cpp|/^    int writeFailed/i \\    printf(\"%d\", static_cast<long>(pid));|x86_64|format specifies type 'int' but the argument has type 'long'"
    "%ld on an int64_t (long long on Darwin)|src/frontend/main.cpp|/^    int writeFailed/i \\    printf(\"%ld\", static_cast<int64_t>(pid));|x86_64|format specifies type 'long' but the argument has type 'int64_t' (aka 'long long')"
    "task_for_pid's header left out|src/kernel/kernel.h|/^#include <mach\\/mach_traps.h>/d|arm64|use of undeclared identifier 'task_for_pid'"
    "Linux layer in the Darwin target|CMakeLists.txt|s/^if(PORTSPACE_PLATFORM STREQUAL \"Linux\")/if(TRUE)/|arm64|the Darwin build lists Linux-layer files: src/kernel/linux/"
    "scripted kernel defines the system's task variable|tests/testkernel/test_kernel.cpp|/^namespace testkernel {/i const mach_port_t mach_task_self_ = 0x103;|arm64|redefinition of 'mach_task_self_' with a different type"
    "scripted kernel call off Darwin's signature|tests/testkernel/test_kernel.cpp|s/^kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name)/kern_return_t mach_port_deallocate(ipc_space_t task, unsigned long name)/|arm64|the scripted kernel does not define mach_port_deallocate"
)

failed=0
run() { # directory, targets...
    local dir=$1
    shift
    bash "$dir/scripts/darwin-check" -B "$dir" "$@" >"$dir.log" 2>&1
}

if run "$work/base" arm64 x86_64; then
    echo "ok    unchanged sources: pass for arm64 and x86_64"
else
    echo "FAIL  unchanged sources do not pass:"
    tail -20 "$work/base.log"
    failed=1
fi

for i in "${!cases[@]}"; do
    IFS='|' read -r -d '' name file plant targets expected <<<"${cases[$i]}" || true
    expected=${expected%$'\n'}
    dir="$work/case$i"
    cp -r "$work/base" "$dir"
    rm -rf "$dir"/build-darwin-*
    sed -i "$plant" "$dir/$file"
    if cmp -s "$work/base/$file" "$dir/$file"; then
        # The anchor of the plant is gone from the sources: the case checks nothing.
        echo "FAIL  $name: the plant did not change $file"
        failed=1
        continue
    fi
    # shellcheck disable=SC2086
    if run "$dir" $targets; then
        echo "FAIL  $name ($targets): the check passed"
        failed=1
    elif grep -qF -- "$expected" "$dir.log"; then
        echo "ok    $name ($targets): $(grep -m1 -F -- "$expected" "$dir.log" | cut -c1-160)"
    else
        echo "FAIL  $name ($targets): failed, but not with \"$expected\":"
        tail -20 "$dir.log"
        failed=1
    fi
done
exit $failed
