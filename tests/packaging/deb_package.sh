#!/usr/bin/env bash
# cpack builds a .deb whose contents unpack to a working tool, in section
# utils, depending on the C and C++ runtime only (and libbpf where the build
# has the BPF kernel pass), with a compressed manual
# page, a Debian changelog and a copyright file, that lintian finds no error
# or warning in; its Maintainer is set at configure time.
# Usage: deb_package.sh SOURCEDIR BUILDDIR GENERATOR SANITIZE BPF
set -uo pipefail
source=$1 build=$2 generator=$3 sanitize=${4:-OFF} bpf=${5:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

# A sanitizer build links the sanitizer runtimes, which a shipped package never
# does: package a plain build of the tool instead.
case $sanitize in
ON | on | TRUE | true | 1)
    if ! cmake -S "$source" -B "$work/build" -G "$generator" -DPORTSPACE_TESTS=OFF \
        -DPORTSPACE_BPF="$bpf" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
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
    libbpf1) [[ $bpf == ON ]] || fail "dependency on libbpf without the kernel pass: '$dep'" ;;
    *) fail "unexpected dependency: '$dep'" ;;
    esac
done
if [[ $bpf == ON ]] && ! grep -qw libbpf1 <<<"$depends"; then
    fail "Depends lacks libbpf1, which the kernel pass links: '$depends'"
fi

dpkg -x "$deb" "$work/root" || { echo "dpkg -x failed"; exit 1; }
for f in usr/bin/portspace usr/share/man/man1/portspace.1.gz usr/share/bash-completion/completions/portspace \
    usr/share/doc/portspace/changelog.Debian.gz usr/share/doc/portspace/copyright; do
    [ -f "$work/root/$f" ] || fail "missing from the package: $f"
done
for f in usr/lib/systemd/system/portspace-textfile.service usr/lib/systemd/system/portspace-textfile.timer; do
    [ -f "$work/root/$f" ] || fail "missing from the package: $f"
done
[ -x "$work/root/usr/libexec/portspace/portspace-textfile" ] ||
    fail "missing from the package or not executable: usr/libexec/portspace/portspace-textfile"
service=$work/root/usr/lib/systemd/system/portspace-textfile.service
# shellcheck disable=SC2016 # the unit's own variable, for systemd to expand
grep -qxF 'ExecStart=/usr/libexec/portspace/portspace-textfile ${PORTSPACE_TEXTFILE_DIRECTORY}' "$service" ||
    fail "the packaged service does not run /usr/libexec/portspace/portspace-textfile: $(grep ExecStart "$service")"
grep -qxF 'Environment=PORTSPACE=/usr/bin/portspace' "$service" ||
    fail "the packaged service does not name /usr/bin/portspace: $(grep Environment "$service")"
[ -e "$work/root/usr/share/man/man1/portspace.1" ] && fail "the package holds the manual page uncompressed"
zcat "$work/root/usr/share/man/man1/portspace.1.gz" | cmp -s - "$source/doc/portspace.1" ||
    fail "the packaged manual page is not doc/portspace.1"
changelog=$(zcat "$work/root/usr/share/doc/portspace/changelog.Debian.gz")
[ "$(head -n 1 <<<"$changelog")" = "portspace ($(field Version)) unstable; urgency=medium" ] ||
    fail "changelog's first line does not name version $(field Version): $(head -n 1 <<<"$changelog")"
trailer=$(grep '^ -- ' <<<"$changelog")
[[ $trailer == " -- $(field Maintainer)  "* ]] ||
    fail "changelog's entry is not signed by the Maintainer $(field Maintainer): $trailer"
grep -q '^Copyright ' "$work/root/usr/share/doc/portspace/copyright" || fail "copyright file names no holder"

# Debian's own check. Left: initial-upload-closes-no-bugs, a warning for a
# first upload to Debian that closes no ITP bug; this package is not one.
if command -v lintian >/dev/null; then
    if ! lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" \
        >"$work/lintian.log" 2>&1; then
        fail "lintian finds errors or warnings:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"
    fi
else
    fail "lintian is not installed (scripts/install-deps test)"
fi

# The Maintainer is the configure-time choice: the cache entry, else Debian's
# DEBFULLNAME and DEBEMAIL.
maintainer_of() { # CONFIGURE-ARGS...: the Maintainer the package would get
    local dir
    dir=$(mktemp -d "$work/configure.XXXXXX")
    cmake -S "$source" -B "$dir" -G "$generator" -DPORTSPACE_TESTS=OFF "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; return 1; }
    sed -n 's/^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake"
}
got=$(
    unset DEBEMAIL DEBFULLNAME
    maintainer_of -DPORTSPACE_MAINTAINER="Ann Example <ann@example.net>"
)
[ "$got" = "Ann Example <ann@example.net>" ] || fail "-DPORTSPACE_MAINTAINER gives Maintainer [$got]"
got=$(DEBFULLNAME="Bo Example" DEBEMAIL=bo@example.net maintainer_of)
[ "$got" = "Bo Example <bo@example.net>" ] || fail "DEBFULLNAME and DEBEMAIL give Maintainer [$got]"

heading='    Name     Send  Receive SendOnce  PortSet DeadName DNR'
out=$("$work/root/usr/bin/portspace" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "packaged portspace exited with $rc: $out"
[ "$(head -n 1 <<<"$out")" = "$heading" ] || fail "first line of packaged portspace is not the heading: $(head -n 1 <<<"$out")"

exit $status
