// Pipes ("pipe:[inode]") and FIFOs (a path that stat shows as one). Their
// queue (the bytes waiting, the ring's slots) is the kernel pass's where it
// ran: /proc does not show it, since the unread bytes (FIONREAD) and the
// capacity (F_GETPIPE_SZ) need the target's descriptor, so without the pass
// msgcount and qlimit have no number. S is set when the process also holds a
// write end of the same pipe or FIFO.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace linuxkernel {
namespace {

struct PipeState : Slot {
    bool writersReady = false;
    std::vector<std::pair<uint64_t, uint64_t>> writers; // (device, inode) of write ends, sorted
    uint64_t pipefsDevice = 0;                          // learnt from the first pipe asked
};

bool IsPipeOrFifo(const PortEntry &entry) {
    const FdKindOps &kind = KindAt(entry.kind);
    return &kind == &kPipeKind || &kind == &kFifoKind;
}

void ListWriters(TargetSession *right) {
    PipeState &pipes = right->kinds.Get<PipeState>();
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

kern_return_t PipeStatus(TargetSession *right, const PortEntry &entry, mach_port_status_t *status) {
    // The bytes waiting and the ring's slots, where the kernel pass read them
    // consistently; else those cells have no number, as without the pass.
    bool known = true;
    if (PassPipeQueue(*right, entry, status, &known) && known) {
        right->statusUnknown.given |= PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT;
    }
    ListWriters(right);
    const PipeState &pipes = right->kinds.Get<PipeState>();
    if (std::binary_search(pipes.writers.begin(), pipes.writers.end(),
                           std::make_pair(DeviceOf(right->snapshot, entry), entry.inode))) {
        status->mps_srights = 1;
    }
    return KERN_SUCCESS;
}

bool PipeText(std::string_view link) {
    return link.starts_with("pipe:[");
}

bool PipeFileId(TargetSession *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.Get<PipeState>().pipefsDevice),
                 entry.inode};
    return true;
}

bool FifoPath(const PathFacts &facts) {
    return S_ISFIFO(facts.status->st_mode);
}

constexpr natural_t kPipeUnknown = PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT;

} // namespace

const FdKindOps kPipeKind{
    .name = "pipe",
    .byText = PipeText,
    .inodePrefix = "pipe:[",
    .byAccessMode = true,
    .receiveStatus = PipeStatus,
    .unknownFields = kPipeUnknown,
    .fileId = PipeFileId,
    .otherEnds = PipeEnds,
};

const FdKindOps kFifoKind{
    .name = "fifo",
    .byPath = FifoPath,
    .byAccessMode = true,
    .receiveStatus = PipeStatus,
    .unknownFields = kPipeUnknown,
    .fileId = ListedPathId,
    .otherEnds = PipeEnds,
    .endsLabel = "fifo",
};

} // namespace linuxkernel
