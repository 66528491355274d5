// The exposition of -m: one gauge family after another, each with its HELP
// and TYPE lines (and OpenMetrics' UNIT where the name ends in a unit),
// series in command order, ending with OpenMetrics' "# EOF", which the
// Prometheus text format reads as a comment: a reader that sees it has the
// whole file.
#include "report/json_text.h"
#include "report/metrics.h"

namespace {

// Indexed by mach_port_right_t, so the order must follow the MACH_PORT_RIGHT_ constants.
const char *const kRightLabels[MACH_PORT_RIGHT_NUMBER] = {"send", "receive", "send_once",
                                                          "port_set", "dead_name"};
// Indexed by the kField constants. A field added without a label here would leave a null pointer
// for the %s in WriteUnknownFamily.
const char *const kFieldLabels[kFieldCount] = {"refs", "queue", "members", "kind"};

// A command name as a label value: valid UTF-8 whatever its bytes. Bytes
// that are not well-formed UTF-8, controls, DEL and the backslash become the
// text \xHH, as in the table, so that two names never give one value;
// the text format then escapes that backslash and the double quote.
void WriteCommandLabel(FILE *stream, const char *command) {
    // Unsigned, so that bytes from 0x80 up are not negative: they would pass the test for controls
    // below and print as more than two hex digits.
    const auto *bytes = reinterpret_cast<const unsigned char *>(command);
    size_t length = 0;
    while (length < MAXCOMLEN && bytes[length] != '\0') {
        length++;
    }
    fputs("command=\"", stream);
    size_t at = 0;
    while (at < length) {
        size_t sequence = Utf8SequenceLength(bytes + at, length - at);
        unsigned char byte = bytes[at];
        // The backslash is escaped too, or a name holding the four characters \x0a would read the
        // same as one holding a newline. The name a\b is written as a\\x5cb, which a reader of the
        // format unescapes to a\x5cb. Only one byte is consumed, so the scan tries again at the
        // very next byte after a malformed one.
        if (sequence == 0 || (sequence == 1 && (byte < 0x20 || byte == 0x7f || byte == '\\'))) {
            fprintf(stream, "\\\\x%02x", byte);
            at++;
        } else if (byte == '"') {
            fputs("\\\"", stream);
            at++;
        } else {
            // A well-formed sequence goes out whole: the two bytes c3 a9 stay as they are and at
            // moves on by 2.
            fwrite(bytes + at, 1, sequence, stream);
            at += sequence;
        }
    }
    fputc('"', stream);
}

// Call this once for a family, right before its series, since the format wants the lines of one
// family together. The header is written even when no series follows. The help text is not
// escaped, so it must hold no newline or backslash, and a unit must be the last word of the name.
void WriteFamily(FILE *stream, const char *name, const char *unit, const char *help) {
    fprintf(stream, "# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
    if (unit != nullptr) {
        fprintf(stream, "# UNIT %s %s\n", name, unit);
    }
}

// Ends a sample line begun by the caller: the space after the name or the closing brace, the
// number and the newline. The cast makes %llu right wherever uint64_t is not unsigned long long.
void WriteValue(FILE *stream, uint64_t value) {
    fprintf(stream, " %llu\n", static_cast<unsigned long long>(value));
}

// A sum is exported when the kernel gave one of its values, or when no name
// has one (a true 0); one made only of "???" cells is not.
bool Exported(const MetricsSum &sum) {
    // With 3 values known and 1 unknown the partial sum is exported, and the missing one shows up
    // in portspace_unknown_values. With 0 known and 2 unknown there is no series, as a 0 would
    // look like a measurement.
    return sum.known != 0 || sum.unknown == 0;
}

// One series per group: name{command="..."} value.
void WritePerGroup(FILE *stream, const MetricsReport *report, const char *name,
                   uint64_t (*valueOf)(const MetricsGroup &)) {
    // The groups are already sorted by command, because GroupOf inserts each in its place; nothing
    // is sorted here.
    for (size_t i = 0; i < report->groupCount; i++) {
        fprintf(stream, "%s{", name);
        WriteCommandLabel(stream, report->groups[i]->command);
        fputc('}', stream);
        WriteValue(stream, valueOf(*report->groups[i]));
    }
}

// Only the command is escaped. The label and its value go out as they are, so they must be plain
// constants such as those of the label tables.
void WriteSeries(FILE *stream, const char *name, const MetricsGroup &group, const char *label,
                 const char *labelValue, uint64_t value) {
    fprintf(stream, "%s{", name);
    WriteCommandLabel(stream, group.command);
    fprintf(stream, ",%s=\"%s\"}", label, labelValue);
    WriteValue(stream, value);
}

// Each family walks all the groups again instead of each group writing all its families: the
// series of one family must not be interleaved with those of another.
void WriteGroupFamilies(FILE *stream, const MetricsReport *report) {
    WriteFamily(stream, "portspace_processes", nullptr,
                "Processes with at least one port name, by command name.");
    WritePerGroup(stream, report, "portspace_processes",
                  [](const MetricsGroup &g) -> uint64_t { return g.processes; });

    WriteFamily(stream, "portspace_names", nullptr,
                "Port names held, by command name and by what the name denotes.");
    for (size_t i = 0; i < report->groupCount; i++) {
        const MetricsGroup &group = *report->groups[i];
        for (unsigned int kind = 0; kind < kKindCount; kind++) {
            // Kinds the group has no names of are left out, so an absent series means 0 here.
            if (group.namesByKind[kind] != 0) {
                WriteSeries(stream, "portspace_names", group, "kind",
                            KindLabel(static_cast<MetricsKind>(kind)), group.namesByKind[kind]);
            }
        }
    }

    WriteFamily(stream, "portspace_rights", nullptr,
                "User references of the rights held, by command name and kind of right.");
    for (size_t i = 0; i < report->groupCount; i++) {
        const MetricsGroup &group = *report->groups[i];
        for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
            // Unlike the kinds above, a right that no name of the group holds is written as 0; it
            // is missing only when every read of its references failed.
            if (Exported(group.rights[right])) {
                WriteSeries(stream, "portspace_rights", group, "right", kRightLabels[right],
                            group.rights[right].value);
            }
        }
    }

    WriteFamily(stream, "portspace_dead_names", nullptr, "Dead names held, by command name.");
    WritePerGroup(stream, report, "portspace_dead_names",
                  [](const MetricsGroup &g) -> uint64_t { return g.deadNames; });
    WriteFamily(stream, "portspace_dead_name_requests", nullptr,
                "Names with a dead-name request, by command name.");
    WritePerGroup(stream, report, "portspace_dead_name_requests",
                  [](const MetricsGroup &g) -> uint64_t { return g.deadNameRequests; });
    WriteFamily(stream, "portspace_port_sets", nullptr, "Port sets held, by command name.");
    WritePerGroup(stream, report, "portspace_port_sets",
                  [](const MetricsGroup &g) -> uint64_t { return g.portSets; });

    WriteFamily(stream, "portspace_port_set_members", nullptr,
                "Members of the port sets whose members were read, by command name.");
    for (size_t i = 0; i < report->groupCount; i++) {
        const MetricsGroup &group = *report->groups[i];
        // Not done by WritePerGroup, which writes a line for each group and has no way to leave
        // one out.
        if (Exported(group.portSetMembers)) {
            fputs("portspace_port_set_members{", stream);
            WriteCommandLabel(stream, group.command);
            fputc('}', stream);
            WriteValue(stream, group.portSetMembers.value);
        }
    }
}

// Ties one unit, the second index of a group's queues, to the family that carries its sums.
struct QueueFamily {
    MetricsUnit unit;
    const char *name;
    const char *openMetricsUnit;
    const char *help;
};

// One family for each unit, so that a sum never mixes bytes with messages or connections. The
// next-datagram lengths are bytes too but cover only part of a queue, hence their own family. A
// unit without a row here would be collected and never written; kUnitNone needs none, since
// AddQueue returns before adding to it.
const QueueFamily kQueueFamilies[] = {
    {kUnitBytes, "portspace_receive_queue_bytes", "bytes",
     "Bytes waiting in the receive queues, by command name and kind (UDP: queue memory)."},
    {kUnitNextDatagramBytes, "portspace_receive_queue_next_datagram_bytes", "bytes",
     "Length of the next datagram waiting in each receive queue, summed, by command name and "
     "kind."},
    {kUnitMessages, "portspace_receive_queue_messages", "messages",
     "Messages waiting in the receive queues, by command name and kind."},
    {kUnitConnections, "portspace_receive_queue_connections", "connections",
     "Connections waiting to be accepted by the listeners, by command name and kind."},
    {kUnitEvents, "portspace_receive_queue_events", "events",
     "Counter values of the eventfds, by command name and kind."},
    {kUnitExpirations, "portspace_receive_queue_expirations", "expirations",
     "Expirations of the timers not yet read, by command name and kind."},
    {kUnitSignals, "portspace_receive_queue_signals", "signals",
     "Signals pending for the signalfds, by command name and kind."},
};

// A kind may appear in two families: listening TCP sockets add to connections, the others to
// bytes.
void WriteQueueFamilies(FILE *stream, const MetricsReport *report) {
    for (const QueueFamily &family : kQueueFamilies) {
        WriteFamily(stream, family.name, family.openMetricsUnit, family.help);
        for (size_t i = 0; i < report->groupCount; i++) {
            const MetricsGroup &group = *report->groups[i];
            for (unsigned int kind = 0; kind < kKindCount; kind++) {
                // Only a kind with a queue of this unit: no 0 for the others.
                const MetricsSum &sum = group.queues[kind][family.unit];
                // Tests known and not the value, so a queue that was read and found empty still
                // gives 0. Exported would not do: it is also true for the kinds that have no queue
                // of this unit.
                if (sum.known != 0) {
                    WriteSeries(stream, family.name, group, "kind",
                                KindLabel(static_cast<MetricsKind>(kind)), sum.value);
                }
            }
        }
    }
}

// Counts missing values, not names: a receive right whose endpoint query failed counts twice under
// the unknown kind, once for the field kind and once for queue.
void WriteUnknownFamily(FILE *stream, const MetricsReport *report) {
    WriteFamily(stream, "portspace_unknown_values", nullptr,
                "Values the kernel did not give (shown as ??? in the table) and so left out of "
                "the sums, by command name, kind and field.");
    for (size_t i = 0; i < report->groupCount; i++) {
        const MetricsGroup &group = *report->groups[i];
        for (unsigned int kind = 0; kind < kKindCount; kind++) {
            for (unsigned int field = 0; field < kFieldCount; field++) {
                uint32_t count = group.unknown[kind][field];
                if (count == 0) {
                    continue;
                }
                // Spelled out because WriteSeries takes a single label besides the command.
                fputs("portspace_unknown_values{", stream);
                WriteCommandLabel(stream, group.command);
                fprintf(stream, ",kind=\"%s\",field=\"%s\"}",
                        KindLabel(static_cast<MetricsKind>(kind)), kFieldLabels[field]);
                WriteValue(stream, count);
            }
        }
    }
}

} // namespace

// The three totals of the report come first and carry no labels, so they are written without
// braces.
void WriteMetrics(FILE *stream, const MetricsReport *report, double durationSeconds) {
    WriteFamily(stream, "portspace_report_duration_seconds", "seconds",
                "Time the report took to read every process.");
    fprintf(stream, "portspace_report_duration_seconds %.6f\n", durationSeconds);
    WriteFamily(stream, "portspace_report_processes", nullptr, "Processes the report read.");
    // Includes the processes without names, which portspace_processes leaves out.
    fprintf(stream, "portspace_report_processes %u\n", report->readProcesses);
    WriteFamily(stream, "portspace_report_unreadable_processes", nullptr,
                "Processes the report could not read (refused, or gone).");
    // A process whose group could not be allocated is counted here as well.
    fprintf(stream, "portspace_report_unreadable_processes %u\n", report->unreadableProcesses);
    WriteGroupFamilies(stream, report);
    WriteQueueFamilies(stream, report);
    WriteUnknownFamily(stream, report);
    // Must stay the last write: OpenMetrics allows nothing after it.
    fputs("# EOF\n", stream);
}
