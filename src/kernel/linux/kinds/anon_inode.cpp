#include "kernel/linux/kinds/anon_inode.h"

#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/session.h"

#include <array>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// What one listing learnt of anon-inode descriptors.
struct AnonInodeState : Slot {
    bool sharedRead = false;
    bool sharedKnown = false;
    FileId shared{}; // the kernel's one anon inode, from a file of this process
    // Per kind: whether its first descriptor had the shared inode.
    std::array<uint8_t, kFdKindCount> kindSeen{}; // 0 not yet, 1 shared, 2 its own inodes
};

} // namespace

bool SharedAnonInode(TargetSession *right, FileId *id) {
    AnonInodeState &anon = right->kinds.Get<AnonInodeState>();
    if (!anon.sharedRead) {
        anon.sharedRead = true;
        // A file of our own of a kind that always has it; nothing of the
        // target's is touched.
        int own = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (own < 0 && OutOfDescriptors(errno)) {
            anon.sharedRead = false; // asked again by the next row
            throw std::bad_alloc();
        }
        struct stat status {};
        if (own >= 0 && fstat(own, &status) == 0) {
            anon.shared = FileId{status.st_dev, status.st_ino};
            anon.sharedKnown = true;
        }
        if (own >= 0) {
            close(own);
        }
    }
    *id = anon.shared;
    return anon.sharedKnown;
}

bool AnonFileId(TargetSession *right, const PortEntry &entry, FileId *id) {
    uint8_t &seen = right->kinds.Get<AnonInodeState>().kindSeen[entry.kind];
    FileId shared{};
    if (seen == 1 && SharedAnonInode(right, &shared)) {
        *id = shared;
        return true;
    }
    if (!StatFileId(*right, entry.fd, id)) {
        return false;
    }
    if (seen == 0) {
        seen = SharedAnonInode(right, &shared) && shared.inode == id->inode &&
                       shared.device == id->device
                   ? 1
                   : 2;
    }
    return true;
}

kern_return_t ReadFdinfoField(TargetSession *right, const PortEntry &entry, std::string_view key,
                              char *text, size_t size, std::string_view *info,
                              std::string_view *value) {
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        return KERN_FAILURE;
    }
    char name[12];
    FormatNumber(entry.fd, name);
    ssize_t got = ReadHeadAt(fdinfoDirFd, name, text, size);
    if (got < 0) {
        return KERN_INVALID_NAME; // closed since the listing
    }
    *info = std::string_view(text, static_cast<size_t>(got));
    if (!FindField(*info, key, value)) {
        return KERN_INVALID_NAME; // no longer a descriptor of this kind
    }
    return KERN_SUCCESS;
}

kern_return_t ReadAnonFdinfo(TargetSession *right, const PortEntry &entry, std::string_view key,
                             char *text, size_t size, std::string_view *info,
                             std::string_view *value) {
    kern_return_t err = ReadFdinfoField(right, entry, key, text, size, info, value);
    if (err != KERN_SUCCESS) {
        return err;
    }
    std::string_view inodeField;
    FileId shared{};
    uint64_t inode = 0;
    if (FindField(*info, "ino:", &inodeField) && ParseNumber(inodeField, 10, &inode) &&
        SharedAnonInode(right, &shared) && inode != shared.inode) {
        return KERN_INVALID_NAME;
    }
    return KERN_SUCCESS;
}

kern_return_t ReadAnonFdinfoNumber(TargetSession *right, const PortEntry &entry,
                                   std::string_view key, unsigned base, uint64_t *number) {
    char text[1024];
    std::string_view info;
    std::string_view value;
    kern_return_t err = ReadAnonFdinfo(right, entry, key, text, sizeof text, &info, &value);
    if (err != KERN_SUCCESS) {
        return err;
    }
    return ParseNumber(value, base, number) ? KERN_SUCCESS : KERN_FAILURE;
}

} // namespace linuxkernel
