#!/usr/bin/env bash
# The README's example is examples/demo.py, line for line, and running it as
# the README says gives the README's two reports (but for the process ID and
# the order of the epoll set's members, which is the kernel's). Each run
# binds an abstract socket name of its own, so runs side by side do not
# meet. Usage: readme_example.sh SOURCEDIR PORTSPACE
set -uo pipefail
source=$1 tool=$2
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$(dirname "$0")/../fixtures/skip.sh"
command -v python3 >/dev/null || skip_test "python3 is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README's program, and its two reports with "$!" for the process ID.
python3 - "$source/README.md" "$work" <<'EOF' || exit 1
import re, sys
text = open(sys.argv[1]).read()
example = text.split("\n## Example\n", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"\n\n((?:    .*\n|\n)+)", example)
def unindent(block):
    return "".join(l[4:] + "\n" for l in block.rstrip("\n").split("\n"))
program = next(b for b in blocks if b.startswith("    import os"))
open(sys.argv[2] + "/program.py", "w").write(unindent(program))
runs = example.split("\n    $ ")[1:]
if len(runs) != 2:
    sys.exit("README example: expected two portspace runs, found %d" % len(runs))
for name, run in zip(("plain", "wide"), runs):
    lines = run.split("\n")
    output = []
    for line in lines[1:]:
        if line and not line.startswith("    "):
            break
        output.append(line[4:])
    while output and output[-1] == "":
        output.pop()
    open(sys.argv[2] + "/" + name + ".cmd", "w").write(lines[0] + "\n")
    open(sys.argv[2] + "/" + name + ".want", "w").write("".join(l + "\n" for l in output))
EOF

status=0
fail() { echo "$*"; status=1; }
# The shipped file is the README's program behind its comment lines.
grep -v '^#' "$source/examples/demo.py" | cmp -s - "$work/program.py" ||
    fail "examples/demo.py differs from the README's program: $(diff <(grep -v '^#' "$source/examples/demo.py") "$work/program.py")"
[ "$(cat "$work/plain.cmd")" = './build/portspace $!' ] || fail "first README command: $(cat "$work/plain.cmd")"
[ "$(cat "$work/wide.cmd")" = './build/portspace -w $!' ] || fail "second README command: $(cat "$work/wide.cmd")"

# members FILE: FILE with the members on a port set's row (all that stands
# behind the 58-character base row) in ascending order, spacing kept.
members() {
    python3 -c '
import re, sys
for line in open(sys.argv[1]):
    head, tail = line[:58], line[58:]
    if re.fullmatch(r"(\s+0x[0-9a-f]+)+\s*", tail):
        names = iter(sorted(re.findall(r"0x[0-9a-f]+", tail), key=lambda n: int(n, 16)))
        tail = re.sub(r"0x[0-9a-f]+", lambda m: next(names), tail)
    sys.stdout.write(head + tail)' "$1"
}

# shellcheck disable=SC2016 # expanded by the inner shell
bash -c '
    # Only standard input, output and error open, as the README runs it.
    start() {
        python3 -c "import os, sys; os.closerange(3, 65536); os.execvp(\"python3\", [\"python3\", sys.argv[1]])" \
            "$1" </dev/null >/dev/null 2>&1 &
        demo=$!
        # Ready once the epoll set (descriptor 9) exists.
        for _ in $(seq 200); do [ -e /proc/$demo/fd/9 ] && break; sleep 0.02; done
    }
    # A second copy runs beside the first: its socket name is its own.
    start "$1"
    first=$demo
    start "$1"
    sleep 0.1
    "$2" "$demo" >"$3/plain.got" 2>&1
    "$2" -w "$demo" >"$3/wide.got" 2>&1
    kill "$first" "$demo"
    echo "$demo" >"$3/pid"' sh "$source/examples/demo.py" "$tool" "$work"
pid=$(cat "$work/pid")
for name in plain wide; do
    sed "s/1873/$pid/g" "$work/$name.want" >"$work/$name.expected"
    if ! diff <(members "$work/$name.expected") <(members "$work/$name.got") >"$work/diff"; then
        fail "README's $(cat "$work/$name.cmd") differs from the run:"
        cat "$work/diff"
    fi
done
exit $status
