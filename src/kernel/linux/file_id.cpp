/*
 * Finds the device and inode behind a descriptor while sparing stat calls where it can. AnonFileId
 * compares a kind's first descriptor with the inode SharedAnonInode takes from an eventfd of this
 * process, and both keep what they learn in the TaskRight's anon state. SharedDevice keeps its
 * result in the caller's variable instead.
 */
#include "kernel/linux/file_id.h"

#include "kernel/linux/dir_entries.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {

static_assert(kFdKindCount <= std::tuple_size_v<decltype(AnonInodeState::kindSeen)>,
              "room for every kind");

bool StatFileId(const TaskRight &right, uint32_t fd, FileId *id) {
    char name[12];
    FormatNumber(fd, name);
    struct stat status {};
    // Flags of 0 make fstatat follow the link, so the ids are the open file's and not the link's
    // own.
    if (fstatat(right.fdDirFd, name, &status, 0) != 0) {
        return false;
    }
    *id = FileId{status.st_dev, status.st_ino};
    return true;
}

uint64_t SharedDevice(const TaskRight &right, const PortEntry &entry, uint64_t *known) {
    FileId id{};
    // Zero means not learnt yet: a failed stat, or a number reused for another inode, leaves it 0
    // and the next call tries again.
    if (*known == 0 && StatFileId(right, entry.fd, &id) && id.inode == entry.inode) {
        *known = id.device;
    }
    return *known;
}

bool SharedAnonInode(TaskRight *right, FileId *id) {
    AnonInodeState &anon = right->anon;
    if (!anon.sharedRead) {
        // Set before the attempt, so a failed eventfd is not tried again in this listing.
        anon.sharedRead = true;
        // A file of our own of a kind that always has it; nothing of the
        // target's is touched.
        int own = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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

bool AnonFileId(TaskRight *right, const PortEntry &entry, FileId *id) {
    uint8_t &seen = right->anon.kindSeen[entry.kind];
    FileId shared{};
    if (seen == 1 && SharedAnonInode(right, &shared)) {
        *id = shared;
        return true;
    }
    if (!StatFileId(*right, entry.fd, id)) {
        return false;
    }
    // A failed stat returned above with seen still 0, so a later descriptor decides. 2 also covers
    // a shared inode that could not be had.
    if (seen == 0) {
        seen = SharedAnonInode(right, &shared) && shared.inode == id->inode &&
                       shared.device == id->device
                   ? 1
                   : 2;
    }
    return true;
}

} // namespace linuxkernel
