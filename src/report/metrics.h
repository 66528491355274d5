// The report's numbers for Prometheus (-m): each process's name space read
// through the same calls as the table, summed per command name, and written
// in the text exposition format that node_exporter's textfile collector
// reads (which is also valid OpenMetrics).
#pragma once

#include "kernel/kernel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What a name denotes, from the first words of its endpoint identity: the
// value of the "kind" label. Unknown is a name whose endpoints could not be
// asked.
enum MetricsKind : unsigned int {
    kKindPipe,
    kKindFifo,
    kKindMqueue,
    kKindUnixStream,
    kKindUnixSeqpacket,
    kKindUnixDgram,
    kKindTcp,
    kKindUdp,
    kKindUdplite,
    kKindEventfd,
    kKindTimerfd,
    kKindSignalfd,
    kKindEpoll,
    kKindInotify,
    kKindFanotify,
    kKindPidfd,
    kKindTerminal,
    kKindSocket,
    kKindPort,
    kKindPortSet,
    kKindDeadName,
    kKindKernel,
    kKindOther,
    kKindUnknown,
    kKindCount
};

// What a receive right's msgcount counts for a kind (and state): the unit
// in the name of the queue's metric. None where the kernel shows no queue
// to another process (pipes, FIFOs, terminals, ...): those 0s are not
// exported.
enum MetricsUnit : unsigned int {
    kUnitNone,
    kUnitBytes,
    kUnitNextDatagramBytes,
    kUnitMessages,
    kUnitConnections,
    kUnitEvents,
    kUnitExpirations,
    kUnitSignals,
    kUnitCount
};

struct MetricsClass {
    MetricsKind kind;
    MetricsUnit unit;
};

// The kind and queue unit of a name from its identity (any bytes, not
// NUL-terminated; null for none).
MetricsClass ClassifyIdentity(const char *identity, size_t length);

// The label value of a kind, and the metric name's unit suffix.
const char *KindLabel(MetricsKind kind);
const char *UnitSuffix(MetricsUnit unit);

// A sum over the names that have a value: known counts the values the
// kernel gave, unknown the "???" cells left out. A sum with unknowns and no
// known value is not exported: that would be a made-up 0.
struct MetricsSum {
    uint64_t value;
    uint32_t known;
    uint32_t unknown;
};

// Why a value was left out, for portspace_unknown_values.
enum MetricsField : unsigned int {
    kFieldRefs,    // a right's user-reference count
    kFieldQueue,   // a receive right's queue
    kFieldMembers, // a port set's members
    kFieldKind,    // what the name denotes
    kFieldCount
};

// One command name's processes, summed.
struct MetricsGroup {
    char command[MAXCOMLEN + 1]; // NUL-terminated
    uint32_t processes;
    uint64_t names;
    uint64_t namesByKind[kKindCount];
    MetricsSum rights[MACH_PORT_RIGHT_NUMBER];
    uint64_t deadNames;
    uint64_t portSets;
    uint64_t deadNameRequests;
    MetricsSum portSetMembers;
    MetricsSum queues[kKindCount][kUnitCount];
    uint32_t unknown[kKindCount][kFieldCount];
};

// Every group of a run, sorted by command name (bytes), and the run's own
// figures. Each group is allocated on its own, so that a new command moves
// pointers into place, not groups.
struct MetricsReport {
    MetricsGroup **groups; // malloc'ed, as is each group
    size_t groupCount;
    size_t groupCapacity;
    uint32_t readProcesses;
    uint32_t unreadableProcesses;
};

// Reads pid's name space and adds it to the group of command. *attached
// tells whether the attach succeeded. Returns the error number of the
// attach or the list (as the table does), or KERN_RESOURCE_SHORTAGE when no
// memory is left for a new group. Counts the process as read or unreadable.
kern_return_t CollectProcessMetrics(mach_port_t endpointScan, pid_t pid, const char *command,
                                    MetricsReport *report, bool *attached);

// Writes the exposition of the report to stream; durationSeconds is the
// report's own time.
void WriteMetrics(FILE *stream, const MetricsReport *report, double durationSeconds);

// Releases the groups and clears the report.
void ReleaseMetrics(MetricsReport *report);

// The receive status's msgcount is a number the kernel gave: today the call
// either answers the whole record or fails.
bool QueueCountKnown(kern_return_t statusErr, const mach_port_status_t *status);
