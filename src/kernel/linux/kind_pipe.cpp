// Pipes ("pipe:[inode]") and FIFOs (a path that stat shows as one). Their
// queue (the bytes waiting, the ring's slots) is the kernel pass's where it
// ran: /proc does not show it. S is set when the process also holds a write
// end of the same pipe or FIFO.
#include "kernel/linux/kind_pipe.h"

#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/file_pass.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

#include <algorithm>

namespace linuxkernel {
namespace {

bool IsPipeOrFifo(const PortEntry &entry) {
    const FdKindOps &kind = KindAt(entry.kind);
    return &kind == &kPipeKind || &kind == &kFifoKind;
}

void ListWriters(TaskRight *right) {
    PipeState &pipes = right->kinds.pipe;
    if (pipes.writersReady) {
        return;
    }
    for (const PortEntry &entry : right->snapshot.entries) {
        if (IsPipeOrFifo(entry) && (entry.type & MACH_PORT_TYPE_SEND) != 0) {
            pipes.writers.emplace_back(DeviceOf(right->snapshot, entry), entry.inode);
        }
    }
    std::sort(pipes.writers.begin(), pipes.writers.end());
    pipes.writersReady = true;
}

kern_return_t PipeStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    // The bytes waiting and the ring's slots, where the kernel pass read them.
    bool known = true;
    if (PassPipeQueue(*right, entry, status, &known) && !known) {
        return KERN_FAILURE;
    }
    ListWriters(right);
    if (std::binary_search(right->kinds.pipe.writers.begin(), right->kinds.pipe.writers.end(),
                           std::make_pair(DeviceOf(right->snapshot, entry), entry.inode))) {
        status->mps_srights = 1;
    }
    return KERN_SUCCESS;
}

bool PipeText(std::string_view link) {
    return link.starts_with("pipe:[");
}

bool PipeIdentity(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.pipe.pipefsDevice), entry.inode};
    return true;
}

bool FifoPath(const PathFacts &facts) {
    return S_ISFIFO(facts.status->st_mode);
}

} // namespace

const FdKindOps kPipeKind{
    .name = "pipe",
    .byText = PipeText,
    .inodePrefix = "pipe:[",
    .byAccessMode = true,
    .receiveStatus = PipeStatus,
    .identity = PipeIdentity,
    .otherEnds = PipeEnds,
};

const FdKindOps kFifoKind{
    .name = "fifo",
    .byPath = FifoPath,
    .byAccessMode = true,
    .receiveStatus = PipeStatus,
    .identity = ListedPathId,
    .otherEnds = PipeEnds,
};

} // namespace linuxkernel
