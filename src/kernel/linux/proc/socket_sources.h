// The sockets of one network namespace as its sources tell them: a sock_diag
// dump where the kernel has a handler for the family, else (or where the dump
// cannot be had) the /proc/PID/net text table. Sources are read one at a
// time, each at most once, only while a socket is still unaccounted for: a
// process with unix sockets alone pays for the unix dump alone.
#pragma once

#include "kernel/linux/netlink/sock_diag.h"
#include "kernel/linux/proc/owned_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace linuxkernel {

struct SourceSocket {
    uint64_t inode;
    SocketQueue queue;
};

// What one source told: every socket of the namespace it knows.
struct SourceRead {
    bool limitKnown; // false for a text table: a listener's backlog limit is not in it
    std::vector<SourceSocket> sockets; // ascending by inode, each once
};

// Where a namespace is read from at the moment of a read: the /proc/PID
// directory of a process in it (its text tables, and the way to its sock_diag
// socket), or a handle of the namespace itself (a bind mount, which has no
// tables). Either may be -1.
struct NetPlace {
    int procPidDirFd;
    int namespaceFd;
};

struct NetDumps {
    uint64_t inode = 0; // of the namespace; 0 when it could not be told
    bool diagOpened = false;
    OwnedFd diag;           // -1 when it could not be made, or after a failed dump
    size_t sourcesRead = 0; // of kSocketSourceCount, in turn
    bool everyRead = false; // read to the end from outside (a namespace a process left)
    std::vector<SourceRead> reads;
    // The connected unix sockets, ascending by inode, each with whether its
    // peer is gone: one dump for the dead names of every target of the run.
    bool unixPeersRead = false;
    std::vector<SourceSocket> unixPeers;
};

// How many sources there are (unix, TCP, UDP, UDP-Lite, netlink, packet,
// raw, ping, MPTCP, of each address family).
extern const size_t kSocketSourceCount;

// Reads the next source not read yet into dumps; false when all are. scratch
// is the buffer of the text tables. Throws std::bad_alloc with dumps as it
// was (a dump cut short takes its sock_diag socket with it).
bool ReadNextSocketSource(NetDumps *dumps, const NetPlace &place, std::string *scratch);

// The connected unix sockets of the namespace with their verdicts
// (SocketQueue::peerGone), dumped through diag, a sock_diag socket of that
// namespace, when first asked for; nullptr when that dump failed. Throws
// std::bad_alloc with dumps as it was.
const std::vector<SourceSocket> *UnixPeersOf(NetDumps *dumps, int diag);

// The socket as the sources read so far give it, or nullptr; *limitKnown
// tells whether that source has a listener's backlog limit.
const SourceSocket *FindReadSocket(const NetDumps &dumps, uint64_t inode, bool *limitKnown);

} // namespace linuxkernel
