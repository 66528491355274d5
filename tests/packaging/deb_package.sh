#!/usr/bin/env bash
# cpack builds a .deb whose contents unpack to a working tool, in section
# utils, depending on the C and C++ runtime only.
# Usage: deb_package.sh SOURCEDIR BUILDDIR GENERATOR SANITIZE
set -uo pipefail
source=$1 build=$2 generator=$3 sanitize=${4:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

# A sanitizer build links the sanitizer runtimes, which a shipped package never
# does: package a plain build of the tool instead.
case $sanitize in
ON | on | TRUE | true | 1)
    if ! cmake -S "$source" -B "$work/build" -G "$generator" -DPORTSPACE_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
        ! cmake --build "$work/build" --target portspace >"$work/build.log" 2>&1; then
        cat "$work"/*.log
        exit 1
    fi
    build=$work/build
    ;;
esac

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one .deb, got: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = portspace ] || fail "Package: $(field Package)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
[ -n "$(field Description)" ] || fail "no Description field"
grep -q '^ Section: utils$' <<<"$info" || fail "dpkg-deb -I shows no 'Section: utils':"$'\n'"$info"

depends=$(field Depends)
grep -qw libc6 <<<"$depends" || fail "Depends lacks libc6: '$depends'"
IFS=',|' read -ra alternatives <<<"$depends"
for dep in "${alternatives[@]}"; do
    name=$(sed 's/^ *//; s/[ (].*//' <<<"$dep")
    case $name in
    libc6 | libstdc++6 | libgcc-s1) ;;
    *) fail "unexpected dependency: '$dep'" ;;
    esac
done

dpkg -x "$deb" "$work/root" || { echo "dpkg -x failed"; exit 1; }
for f in usr/bin/portspace usr/share/man/man1/portspace.1 usr/share/bash-completion/completions/portspace; do
    [ -f "$work/root/$f" ] || fail "missing from the package: $f"
done

heading='    Name     Send  Receive SendOnce  PortSet DeadName DNR'
out=$("$work/root/usr/bin/portspace" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "packaged portspace exited with $rc: $out"
[ "$(head -n 1 <<<"$out")" = "$heading" ] || fail "first line of packaged portspace is not the heading: $(head -n 1 <<<"$out")"

exit $status
