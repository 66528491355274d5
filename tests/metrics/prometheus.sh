#!/usr/bin/env bash
# -m read back through the real parts, on loopback. In a PID namespace of
# its own (every process is read): the exposition passes promtool's check,
# lint included, parses as OpenMetrics and holds a fixture's known queues; portspace-textfile
# writes it into a textfile directory that prometheus-node-exporter serves;
# Prometheus scrapes that exporter, and a PromQL query through its HTTP API
# returns the fixture's queues.
# Usage: prometheus.sh PORTSPACE FDHOLDER TEXTFILE-WRITER
# shellcheck disable=SC2154,SC2034,SC2119 source-path=SCRIPTDIR source=../fixtures/harness.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../fixtures/skip.sh
source "$here/../fixtures/skip.sh"
for tool in promtool prometheus prometheus-node-exporter curl; do
    command -v "$tool" >/dev/null ||
        skip_test "$tool is not installed (scripts/install-deps test installs it)"
done

# shellcheck source-path=SCRIPTDIR source=../fixtures/own_pid_namespace.sh
source "$here/../fixtures/own_pid_namespace.sh"
own_pid_namespace "$here/prometheus.sh" "$@"

source "$here/../fixtures/harness.sh"
ps_init "$1" "$2"
WRITER=$3
# shellcheck source-path=SCRIPTDIR source=metrics_lib.sh
source "$here/metrics_lib.sh"

name=pm$(random_letters)
holder_start holder --name "$name" unix-unread:3,4=1234 tcp-unread:5,6=4321 mqueue-r:7=3 \
    eventfd:8=6 pipe:9,10 "epoll:11=3,8"
# The queues as the fixture made them: series, value.
wanted=(
    "portspace_receive_queue_bytes{command=\"$name\",kind=\"unix_stream\"}" 1234
    "portspace_receive_queue_bytes{command=\"$name\",kind=\"tcp\"}" 4321
    "portspace_receive_queue_messages{command=\"$name\",kind=\"mqueue\"}" 3
    "portspace_receive_queue_events{command=\"$name\",kind=\"eventfd\"}" 6
    "portspace_processes{command=\"$name\"}" 1
    "portspace_port_set_members{command=\"$name\"}" 2
)

# The exposition itself.
(close_extra_fds; exec "$PORTSPACE" -m -a) </dev/null >"$PS_WORK/all.prom" 2>"$PS_WORK/all.err"
status=$?
verdict "-m -a: status 0, nothing on standard error" \
    test "$status" -eq 0 -a ! -s "$PS_WORK/all.err"
promtool check metrics <"$PS_WORK/all.prom" >"$PS_WORK/promtool.out" 2>&1
status=$?
verdict "-m -a: promtool check metrics passes with no lint message" \
    test "$status" -eq 0 -a ! -s "$PS_WORK/promtool.out"
[[ -s $PS_WORK/promtool.out ]] && cat "$PS_WORK/promtool.out"
# And as OpenMetrics, by the Prometheus client library's strict parser.
openmetrics=""
for python in python3 /usr/bin/python3; do
    if "$python" -c 'import prometheus_client.openmetrics.parser' 2>/dev/null; then
        openmetrics=$python
        break
    fi
done
if [[ -n $openmetrics ]]; then
    verdict "-m -a: valid OpenMetrics" "$openmetrics" -c '
import sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
families = list(text_string_to_metric_families(open(sys.argv[1]).read()))
assert any(f.name == "portspace_receive_queue_bytes" and f.unit == "bytes" for f in families)
' "$PS_WORK/all.prom"
else
    skip_part "the OpenMetrics parse" "python3-prometheus-client is not installed"
fi
for ((i = 0; i < ${#wanted[@]}; i += 2)); do
    verdict "-m -a: ${wanted[i]} ${wanted[i + 1]}" \
        has_line "$PS_WORK/all.prom" "${wanted[i]} ${wanted[i + 1]}"
done
# The kernel's own account, as ss shows it: the Recv-Q of the holder's unix
# stream and TCP sockets, summed, is what the series say.
# ss -x has a Netid column before State and Recv-Q; ss -t has none.
ss_recv_q() { # OPTION FIELD: the holder's sockets' Recv-Q (field FIELD), summed
    ss -H -n -p "$1" 2>/dev/null | awk -v pid="pid=$holder," -v field="$2" '
        index($0, pid) { sum += $field; found = 1 } END { if (found) print sum; else print "none" }'
}
if command -v ss >/dev/null; then
    verdict "-m -a: unix stream bytes as ss -x shows them ($(ss_recv_q -x 3))" \
        has_line "$PS_WORK/all.prom" \
        "portspace_receive_queue_bytes{command=\"$name\",kind=\"unix_stream\"} $(ss_recv_q -x 3)"
    verdict "-m -a: TCP bytes as ss -t shows them ($(ss_recv_q -t 2))" \
        has_line "$PS_WORK/all.prom" \
        "portspace_receive_queue_bytes{command=\"$name\",kind=\"tcp\"} $(ss_recv_q -t 2)"
else
    skip_part "the comparison with ss" "ss (iproute2) is not installed"
fi
# Pipes show no queue to another process: no made-up 0 for them.
verdict "-m -a: no queue series for pipes" \
    not_grep "kind=\"pipe\"} " "$PS_WORK/all.prom" portspace_receive_queue

# The textfile, as the timer writes it.
textfile=$PS_WORK/textfile
mkdir "$textfile"
(close_extra_fds; PORTSPACE=$PORTSPACE exec "$WRITER" "$textfile") </dev/null >"$PS_WORK/writer.out" 2>&1
status=$?
verdict "portspace-textfile: status 0, the file in place, no temporary left" \
    test "$status" -eq 0 -a -s "$textfile/portspace.prom" -a "$(ls -A "$textfile")" = portspace.prom

# node_exporter serves it.
start_server exporter_pid exporter_port prometheus-node-exporter \
    --web.listen-address=127.0.0.1:@PORT@ --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfile"
curl -sf "http://127.0.0.1:$exporter_port/metrics" >"$PS_WORK/exporter.txt"
verdict "node_exporter: the textfile read without error" \
    has_line "$PS_WORK/exporter.txt" "node_textfile_scrape_error 0"
for ((i = 0; i < ${#wanted[@]}; i += 2)); do
    verdict "node_exporter: ${wanted[i]} ${wanted[i + 1]}" \
        has_line "$PS_WORK/exporter.txt" "${wanted[i]} ${wanted[i + 1]}"
done

# Prometheus scrapes node_exporter; PromQL gives the queues back.
cat >"$PS_WORK/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
YAML
start_server prometheus_pid prometheus_port prometheus --config.file="$PS_WORK/prometheus.yml" \
    --storage.tsdb.path="$PS_WORK/tsdb" --web.listen-address=127.0.0.1:@PORT@
for ((i = 0; i < 4; i += 2)); do
    value=$(promql_value "$prometheus_port" "${wanted[i]}" 60)
    verdict "PromQL ${wanted[i]}: ${wanted[i + 1]} (got '$value')" test "$value" = "${wanted[i + 1]}"
done
value=$(promql_value "$prometheus_port" "sum by (command) (portspace_receive_queue_bytes{command=\"$name\"})" 10)
verdict "PromQL sum of $name's queued bytes: 5555 (got '$value')" test "$value" = 5555

ps_finish
