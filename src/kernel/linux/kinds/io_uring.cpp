// io_uring instances ("anon_inode:[io_uring]"): a receive right whose queue
// is the completion ring, as its fdinfo shows it: msgcount the completions
// posted and not yet reaped (CqTail - CqHead), qlimit the ring's size
// (CqMask + 1). Every ring has an inode of its own; the fdinfo cannot tell
// one ring from another, so the row's check of the listed object does.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"

namespace linuxkernel {
namespace {

// The ring's indices are free-running 32-bit counters, written by the
// kernel as decimal; the mask as hexadecimal with "0x".
bool RingField(std::string_view info, std::string_view key, uint32_t *value) {
    std::string_view field;
    uint64_t number = 0;
    if (!FindField(info, key, &field)) {
        return false;
    }
    unsigned base = 10;
    if (field.starts_with("0x")) {
        field.remove_prefix(2);
        base = 16;
    }
    if (!ParseNumber(field, base, &number) || number > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

kern_return_t IoUringStatus(TargetSession *right, const PortEntry &entry,
                            mach_port_status_t *status) {
    // The same two numbers as the kernel pass read them from the listed ring.
    if (PassStatus(right, entry, PassKind::IoUring, status)) {
        return KERN_SUCCESS;
    }
    char text[1024];
    std::string_view info;
    std::string_view field;
    kern_return_t err = ReadFdinfoField(right, entry, "CqMask:", text, sizeof text, &info, &field);
    if (err != KERN_SUCCESS) {
        return err;
    }
    uint32_t mask = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    if (!RingField(info, "CqMask:", &mask) || !RingField(info, "CqHead:", &head) ||
        !RingField(info, "CqTail:", &tail)) {
        return KERN_FAILURE;
    }
    status->mps_msgcount = tail - head; // modulo 2^32, as the ring counts
    status->mps_qlimit = mask + 1;
    return KERN_SUCCESS;
}

bool IoUringText(std::string_view link) {
    return link == "anon_inode:[io_uring]";
}

} // namespace

const FdKindOps kIoUringKind{
    .name = "io_uring",
    .byText = IoUringText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = IoUringStatus,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
