#!/usr/bin/env bash
# The manual renders without a single warning, and its usage text is the one
# the tool prints. Usage: man_page.sh MANPAGE PORTSPACE
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
page=$1 tool=$2
status=0

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    printf 'groff warns:\n%s\n' "$warnings"
    status=1
fi

if command -v mandoc >/dev/null; then
    lint=$(mandoc -Tlint "$page" 2>&1)
    if [ -n "$lint" ]; then
        printf 'mandoc -Tlint reports:\n%s\n' "$lint"
        status=1
    fi
else
    skip_part "mandoc -Tlint" "mandoc is not installed"
fi

# Every usage line after getopt's own message must stand in the manual as
# printed, spacing included, so that the two cannot drift apart.
rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
usage=$("$tool" -x 2>&1 >/dev/null | tail -n +2)
if [ "$(printf '%s\n' "$usage" | wc -l)" -ne 17 ]; then
    printf 'expected seventeen usage lines (the eleven, then -e, -j, -a and -m) from %s -x, got:\n%s\n' "$tool" "$usage"
    status=1
fi
while IFS= read -r line; do
    if ! grep -qF -- "$line" <<<"$rendered"; then
        printf 'usage line missing from the manual: "%s"\n' "$line"
        status=1
    fi
done <<<"$usage"

exit $status
