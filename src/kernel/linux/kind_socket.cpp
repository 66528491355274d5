// Sockets ("socket:[inode]"). An answer counts only when a source names the
// listed socket's inode: a socket that no source of a reachable network
// namespace knows (an unbound netlink socket, a vsock socket, whose dump has
// no queue, one of a namespace nothing reaches any more, a socket closed
// since) has no status, never 0.
#include "kernel/linux/kind_socket.h"

#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/kind_table.h"
#include "kernel/linux/task_right.h"

#include <sys/stat.h>

namespace linuxkernel {
namespace {

// The namespace of the target as it is now, told once per listing.
uint64_t SpaceOf(TaskRight *right) {
    SocketState &sockets = right->kinds.socket;
    if (!sockets.spaceTold) {
        sockets.spaceTold = true;
        struct stat link {};
        // Following the ns link needs ptrace-read access to the target.
        if (fstatat(right->pidDirFd, "ns/net", &link, 0) == 0) {
            sockets.spaceInode = link.st_ino;
        }
    }
    return sockets.spaceInode;
}

// The figures of a socket as a source gave them; false for a listener whose
// limit that source does not have.
bool Answer(const SourceSocket &socket, bool limitKnown, uint32_t *msgcount, uint32_t *qlimit) {
    *msgcount = socket.queue.rqueue;
    if (socket.queue.state == kListening) {
        if (!limitKnown) {
            return false;
        }
        *qlimit = socket.queue.wqueue;
    }
    return true;
}

kern_return_t SocketStatus(TaskRight *right, const PortEntry &entry, mach_port_status_t *status) {
    return SocketQueueOf(right, entry.inode, &status->mps_msgcount, &status->mps_qlimit)
               ? KERN_SUCCESS
               : KERN_FAILURE;
}

bool SocketText(std::string_view link) {
    return link.starts_with("socket:[");
}

bool SocketIdentity(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{SharedDevice(*right, entry, &right->kinds.socket.sockfsDevice), entry.inode};
    return true;
}

} // namespace

bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit) {
    bool limitKnown = false;
    NetDumpSet *shared = SharedNetDumps();
    // An inode names one socket on the whole machine, whatever its namespace:
    // what an earlier target's sources read answers without telling this
    // target's namespace (a look at its ns link per target).
    if (shared != nullptr) {
        for (const auto &read : shared->spaces) {
            if (const SourceSocket *socket = FindReadSocket(*read, inode, &limitKnown)) {
                return Answer(*socket, limitKnown, msgcount, qlimit);
            }
        }
    }
    uint64_t space = SpaceOf(right);
    NetDumpSet *set = shared != nullptr && space != 0 ? shared : &right->kinds.socket.own;
    NetDumps *dumps = DumpsOf(set, space);
    NetPlace place{right->pidDirFd, -1};
    do {
        if (const SourceSocket *socket = FindReadSocket(*dumps, inode, &limitKnown)) {
            return Answer(*socket, limitKnown, msgcount, qlimit);
        }
    } while (ReadNextSocketSource(dumps, place, &right->scratch));
    // A socket made before its process moved to another namespace lives on
    // in the old one. Where the target's own namespace cannot be told, the
    // others cannot be told from it either.
    if (space == 0) {
        return false;
    }
    const SourceSocket *socket =
        FindElsewhere(set, space, inode, ProcRootDir(right), &right->scratch, &limitKnown);
    return socket != nullptr && Answer(*socket, limitKnown, msgcount, qlimit);
}

const FdKindOps kSocketKind{
    .name = "socket",
    .byText = SocketText,
    .inodePrefix = "socket:[",
    .rights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE,
    .receiveStatus = SocketStatus,
    .identity = SocketIdentity,
    .otherEnds = SocketEnds,
};

} // namespace linuxkernel
