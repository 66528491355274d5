// The socket sources of every network namespace a listing has asked about,
// and the search for a socket in the namespaces its process has left.
#pragma once

#include "kernel/linux/proc/net_sites.h"
#include "kernel/linux/proc/socket_sources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace linuxkernel {

struct NetDumpSet {
    std::vector<std::unique_ptr<NetDumps>> spaces;
    bool sitesListed = false;
    std::vector<NetSite> sites;
    const char *netnsDir = "/run/netns"; // where `ip netns` keeps its bind mounts
};

// The sources of the namespace of that inode, added when first asked for.
NetDumps *DumpsOf(NetDumpSet *set, uint64_t inode);

// Looks for the socket in every reachable namespace but the one of
// skipInode, each read to its end once per set: the sites are listed when
// first needed, through procRootFd. A namespace is entered only where the way
// back is open; the /proc directory or handle it is read through is checked
// to still be of that namespace, and closed after. nullptr when no reachable
// namespace has the socket.
const SourceSocket *FindElsewhere(NetDumpSet *set, uint64_t skipInode, uint64_t inode,
                                  int procRootFd, std::string *scratch, bool *limitKnown);

// The set that every target of the run shares, while OpenSharedReads holds
// one open; nullptr otherwise.
NetDumpSet *SharedNetDumps();

} // namespace linuxkernel
