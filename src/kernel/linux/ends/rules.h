// ends/: the endpoint scan of every process and the rules of -e. May use
// target/, proc/, netlink/; never a kind's file nor mach/.
//
// The rules of the descriptor kinds for -e: what a name denotes and who
// holds its other ends. The kind table names each kind's rule (FdKindOps::
// otherEnds); each rule lives in its own file of ends/.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/ends/scan.h"
#include "kernel/linux/target/session.h"

#include <string>
#include <vector>

namespace linuxkernel {

// One row's question and, once a rule has run, its answer.
struct EndsQuery {
    EndpointScan *scan = nullptr;
    TargetSession *right = nullptr;   // the target, as the report listed it
    const PortEntry *entry = nullptr; // the row's descriptor in that listing
    pid_t pid = 0;
    std::string denotes; // what the name denotes, handed out as the endpoints' identity
    bool hasRemote = false;
    std::string remote;
    std::vector<PortEnd> ends; // in any order, the row itself left out
    natural_t unreadable = 0;
};

// The rules, one per file; each kind's FdKindOps names its own.
void PipeEnds(EndsQuery *query);     // pipes, FIFOs and message queues
void SameFileEnds(EndsQuery *query); // eventfd, epoll, timerfd, signalfd, inotify, ...
// The scan's entries of a kind in the kernel's order of open files, once a
// row of the kind has sorted them (else nullptr); *linear when the order kept
// changing and rows search it all. For tests of the sort.
const std::vector<uint32_t> *SameFileOrder(EndpointScan *scan, uint8_t kind, bool *linear);
void SocketEnds(EndsQuery *query); // unix sockets first, then TCP and UDP
bool UnixEnds(EndsQuery *query);   // false when the socket is not a unix one
bool InetEnds(EndsQuery *query);   // false when it is not TCP or UDP
void TerminalEnds(EndsQuery *query);

// What the scan keeps of a kind's descriptor (FdKindOps::scanned).
void SocketScanned(EndpointScan *scan, TargetSession *right, const PortEntry &entry,
                   ScanEntry *kept);
void TerminalScanned(EndpointScan *scan, TargetSession *right, const PortEntry &entry,
                     ScanEntry *kept);

// The pty side of descriptor fd of the process whose /proc directory is
// pidDirFd: a master by its link text and fdinfo, a peer by its device.
PtySide ReadPtySide(int pidDirFd, int fdDirFd, uint32_t fd, std::string_view linkText);

// What the rules share (holders.cpp).

// Adds holder as an end unless it is the row itself.
void AddHolder(EndsQuery *query, const ScanEntry &holder);

// Calls visit(entry) for every scanned entry of kind (its index in the kind
// table) with that device and inode.
template <typename Visit>
void ForEachHolder(EndpointScan *scan, uint8_t kind, uint64_t device, uint64_t inode,
                   Visit &&visit);

// The index ForEachHolder walks: entries by (kind, device, inode).
void IndexObjects(EndpointScan *scan);

// The first position in scan->byObject of (kind, device, inode).
size_t FirstOfObject(const EndpointScan &scan, uint8_t kind, uint64_t device, uint64_t inode);

template <typename Visit>
void ForEachHolder(EndpointScan *scan, uint8_t kind, uint64_t device, uint64_t inode,
                   Visit &&visit) {
    IndexObjects(scan);
    for (size_t at = FirstOfObject(*scan, kind, device, inode); at < scan->byObject.size(); at++) {
        const ScanEntry &holder = scan->entries[scan->byObject[at]];
        if (holder.kind != kind || holder.device != device || holder.inode != inode) {
            return;
        }
        visit(holder);
    }
}

} // namespace linuxkernel
