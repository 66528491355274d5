#!/usr/bin/env bash
# cmake --install lays out the binary, the manual and the completion under a
# prefix, and each is found there the way man, bash-completion and a user
# find them. Usage: install_tree.sh BUILDDIR SOURCEDIR [SANITIZE]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
build=$1 source=$2 sanitize=${3:-OFF}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "$*"; status=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }

for f in bin/portspace share/man/man1/portspace.1 share/bash-completion/completions/portspace; do
    [ -f "$prefix/$f" ] || fail "missing after install: $f"
done
[ -x "$prefix/bin/portspace" ] || fail "bin/portspace is not executable"
cmp -s "$source/doc/portspace.1" "$prefix/share/man/man1/portspace.1" || fail "installed manual differs from doc/portspace.1"
cmp -s "$source/completion/portspace.bash" "$prefix/share/bash-completion/completions/portspace" ||
    fail "installed completion differs from completion/portspace.bash"

# Assertion messages and debug info name files relative to the source tree:
# the installed binary (unstripped, with debug info in RelWithDebInfo) holds
# no path of the tree it was built in.
bin=$prefix/bin/portspace
case $sanitize in
ON | on | TRUE | true | 1)
    # GCC's AddressSanitizer names each module by its unmapped source path;
    # such a build is never shipped (the package test builds a plain one).
    echo "sanitizer build: the check for build paths in the binary is left to the plain build"
    ;;
*)
    for dir in "$source" "$build"; do
        n=$(grep -a -c -F -- "$dir" "$bin")
        [ "$n" -eq 0 ] || fail "installed binary holds $dir ($n matching lines): $(strings -a "$bin" | grep -F -- "$dir" | head -3)"
    done
    ;;
esac
grep -q -a -F src/report/port_space.cpp "$bin" || fail "installed binary lacks the relative name src/report/port_space.cpp"

heading='    Name     Send  Receive SendOnce  PortSet DeadName DNR'
out=$("$prefix/bin/portspace" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "installed portspace exited with $rc: $out"
[ "$(head -n 1 <<<"$out")" = "$heading" ] || fail "first line of installed portspace is not the heading: $(head -n 1 <<<"$out")"

# The timer's service runs the installed writer on the installed binary.
service=$prefix/lib/systemd/system/portspace-textfile.service
timer=$prefix/lib/systemd/system/portspace-textfile.timer
writer=$prefix/libexec/portspace/portspace-textfile
[ -x "$writer" ] || fail "libexec/portspace/portspace-textfile is missing or not executable"
cmp -s "$source/systemd/portspace-textfile" "$writer" || fail "installed writer differs from systemd/portspace-textfile"
[ -f "$timer" ] || fail "missing after install: lib/systemd/system/portspace-textfile.timer"
grep -qxF "ExecStart=$writer \${PORTSPACE_TEXTFILE_DIRECTORY}" "$service" ||
    fail "the service does not run the installed writer: $(grep ExecStart "$service")"
grep -qxF "Environment=PORTSPACE=$prefix/bin/portspace" "$service" ||
    fail "the service does not name the installed binary: $(grep Environment "$service")"
if command -v systemd-analyze >/dev/null; then
    # It warns of what it ignores (an unknown key) and still succeeds.
    if ! verified=$(systemd-analyze verify --man=no "$service" "$timer" 2>&1) || [ -n "$verified" ]; then
        fail "systemd-analyze verify: $verified"
    fi
else
    skip_part "systemd-analyze verify of the timer's units" "systemd is not installed"
fi

found=$(MANPATH="$prefix/share/man" man -w portspace 2>&1)
[ "$found" = "$prefix/share/man/man1/portspace.1" ] || fail "man -w portspace under the prefix gives: $found"

if [ -f /usr/share/bash-completion/bash_completion ]; then
    # bash-completion searches $XDG_DATA_DIRS/bash-completion/completions by command name.
    completion_spec=$(XDG_DATA_DIRS="$prefix/share" bash -c \
        'source /usr/share/bash-completion/bash_completion; __load_completion portspace && complete -p portspace' 2>&1)
    [ "$completion_spec" = "complete -F _portspace portspace" ] || fail "bash-completion does not load the installed file: $completion_spec"
else
    skip_part "on-demand loading by bash-completion" "bash-completion is not installed"
fi

exit $status
