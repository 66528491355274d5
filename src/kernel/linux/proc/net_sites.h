// The network namespaces this process can reach: those that some process is
// in, and those a bind mount under /run/netns holds (as `ip netns` makes).
// Where to look for a socket that the target's own namespace does not know.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linuxkernel {

struct NetSite {
    uint64_t inode;   // of the namespace
    uint32_t pid;     // a process in it when it was listed; 0 for a bind mount
    std::string path; // the bind mount's path; empty for a process's
};

// Adds each namespace once (the first process found in it, else its bind
// mount): one readlink of ns/net per process of procRootFd (refused ones are
// passed over), then the entries of netnsDir. Returns false when procRootFd
// could not be listed; the sites found are kept.
bool ListNetSites(int procRootFd, const char *netnsDir, std::vector<NetSite> *sites);

// The namespace inode of an ns/net link's text ("net:[4026531840]"); 0 for
// any other text.
uint64_t NetLinkInode(std::string_view text);

} // namespace linuxkernel
