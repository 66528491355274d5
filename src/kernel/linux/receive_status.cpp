// mach_port_get_attributes(MACH_PORT_RECEIVE_STATUS): what Linux shows of a
// receive right's queue.
#include "kernel/kernel.h"
#include "kernel/linux/dir_entries.h"
#include "kernel/linux/mqueue_status.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/row_check.h"
#include "kernel/linux/snapshot.h"
#include "kernel/linux/wide_cache.h"

#include <cstring>

namespace {

using linuxkernel::PortEntry;
using linuxkernel::TaskRight;

natural_t Clamp(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<natural_t>(value);
}

// A counter from the descriptor's fdinfo ("eventfd-count:" or "ticks:").
kern_return_t ReadCounter(TaskRight *right, const PortEntry &entry, std::string_view key,
                          unsigned base, natural_t *value) {
    int fdinfoDirFd = linuxkernel::FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        return KERN_FAILURE;
    }
    char name[12];
    linuxkernel::FormatNumber(entry.fd, name);
    char text[1024];
    ssize_t got = linuxkernel::ReadHeadAt(fdinfoDirFd, name, text, sizeof text);
    if (got < 0) {
        return KERN_INVALID_NAME; // closed since the check
    }
    std::string_view field;
    uint64_t number = 0;
    if (!linuxkernel::FindField(std::string_view(text, static_cast<size_t>(got)), key, &field)) {
        return KERN_INVALID_NAME; // no longer a descriptor of this kind
    }
    if (!linuxkernel::ParseNumber(field, base, &number)) {
        return KERN_FAILURE;
    }
    *value = Clamp(number);
    return KERN_SUCCESS;
}

kern_return_t FillStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    status->mps_pset = linuxkernel::WatchCount(right, entry.fd);
    status->mps_srights =
        (entry.type & MACH_PORT_TYPE_SEND) != 0 || linuxkernel::HasWriteEnd(right, entry) ? 1 : 0;
    switch (entry.kind) {
    case linuxkernel::FdKind::EventFd:
        return ReadCounter(right, entry, "eventfd-count:", 16, &status->mps_msgcount);
    case linuxkernel::FdKind::TimerFd:
        return ReadCounter(right, entry, "ticks:", 10, &status->mps_msgcount);
    case linuxkernel::FdKind::Socket:
        linuxkernel::SocketQueueOf(right, entry.inode, &status->mps_msgcount, &status->mps_qlimit);
        return KERN_SUCCESS;
    case linuxkernel::FdKind::MessageQueue:
        linuxkernel::ReadMqueueStatus(*right, entry, status);
        return KERN_SUCCESS;
    default:
        return KERN_SUCCESS;
    }
}

} // namespace

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t port_info_out,
                                       mach_msg_type_number_t *port_info_outCnt) {
    TaskRight *right = linuxkernel::FindTaskRight(task);
    if (right == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (flavor != MACH_PORT_RECEIVE_STATUS || port_info_out == nullptr ||
        port_info_outCnt == nullptr || *port_info_outCnt < MACH_PORT_RECEIVE_STATUS_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    const PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    // Every eventfd (and every timerfd) has the same link text, so the link
    // cannot tell one from another; their counter, read from fdinfo below,
    // tells as much (another kind has no such line) at no extra read. An
    // answer the row already has is reused either way.
    bool counterChecks =
        entry->kind == linuxkernel::FdKind::EventFd || entry->kind == linuxkernel::FdKind::TimerFd;
    kern_return_t live = KERN_SUCCESS;
    if (!linuxkernel::RowChecked(*right, *entry, &live) && !counterChecks) {
        live = linuxkernel::CheckRowUnchanged(right, *entry);
    }
    if (live != KERN_SUCCESS) {
        return KERN_INVALID_NAME;
    }
    if ((entry->type & MACH_PORT_TYPE_RECEIVE) == 0) {
        return KERN_INVALID_RIGHT;
    }
    mach_port_status_t status{};
    kern_return_t err = FillStatus(right, *entry, &status);
    if (err != KERN_SUCCESS) {
        return err;
    }
    memcpy(port_info_out, &status, sizeof status);
    *port_info_outCnt = MACH_PORT_RECEIVE_STATUS_COUNT;
    return KERN_SUCCESS;
}
