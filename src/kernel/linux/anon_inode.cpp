/*
 * Identifies the file behind an anon-inode descriptor while saving stat calls. AnonFileId stats
 * the first descriptor of a kind, compares it with the inode SharedAnonInode learnt from an own
 * eventfd, and keeps the verdict in right->anon for later descriptors.
 */
#include "kernel/linux/anon_inode.h"

#include "kernel/linux/task_right.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {

bool SharedAnonInode(TaskRight *right, FileId *id) {
    AnonInodeState &anon = right->anon;
    if (!anon.sharedRead) {
        // Set before the attempt, so a failure is not retried: sharedKnown then stays false for
        // later calls.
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
    // A failed stat returned above with seen still 0, so the kind's next descriptor decides
    // instead.
    if (seen == 0) {
        seen = SharedAnonInode(right, &shared) && shared.inode == id->inode &&
                       shared.device == id->device
                   ? 1
                   : 2;
    }
    return true;
}

} // namespace linuxkernel
