// userfaultfd ("anon_inode:[userfaultfd]"): a receive right whose queue is
// the page faults waiting to be read, the "pending:" of its fdinfo. Every
// userfaultfd has an inode of its own; the fdinfo cannot tell one from
// another, so the row's check of the listed object does.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/kind_table.h"

namespace linuxkernel {
namespace {

kern_return_t UserFaultFdStatus(TargetSession *right, const PortEntry &entry,
                                mach_port_status_t *status) {
    char text[512];
    std::string_view info;
    std::string_view field;
    kern_return_t err = ReadFdinfoField(right, entry, "pending:", text, sizeof text, &info, &field);
    uint64_t pending = 0;
    if (err != KERN_SUCCESS) {
        return err;
    }
    if (!ParseNumber(field, 10, &pending) || pending > UINT32_MAX) {
        return KERN_FAILURE;
    }
    status->mps_msgcount = static_cast<natural_t>(pending);
    return KERN_SUCCESS;
}

bool UserFaultFdText(std::string_view link) {
    return link == "anon_inode:[userfaultfd]";
}

} // namespace

const FdKindOps kUserFaultFdKind{
    .name = "userfaultfd",
    .byText = UserFaultFdText,
    .rights = MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = UserFaultFdStatus,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
