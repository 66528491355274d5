/*
 * Keeps one NetDumps per network namespace and searches the other namespaces for a socket.
 * FindElsewhere lists the sites once, then for each site gets its NetDumps from DumpsOf, lets
 * ReadSite fill it if it is not yet complete, and looks the inode up there. The everyRead flag
 * carries over between calls, so later searches reuse what was read.
 */
#include "kernel/linux/proc/net_dumps.h"

#include "kernel/linux/proc/dir_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// The namespace of the handle at dirFd/path, 0 when it cannot be told.
uint64_t NamespaceAt(int dirFd, const char *path) {
    struct stat status {};
    return fstatat(dirFd, path, &status, 0) == 0 ? status.st_ino : 0;
}

// Reads every source of the site's namespace not read yet. A process that
// has since left the namespace (or a pid taken by another) is not read.
void ReadSite(const NetSite &site, int procRootFd, std::string *scratch, NetDumps *dumps) {
    OwnedFd handle;
    // Just one of the two descriptors gets set below, depending on whether the site is a process
    // or a bind mount.
    NetPlace place{-1, -1};
    if (site.pid != 0) {
        char name[12];
        FormatNumber(site.pid, name);
        handle.Reset(openat(procRootFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (handle.get() < 0 || NamespaceAt(handle.get(), "ns/net") != site.inode) {
            // Set on failure too, so a site that cannot be entered is not tried again for each
            // socket looked up.
            dumps->everyRead = true;
            return;
        }
        place.procPidDirFd = handle.get();
    } else {
        // O_NONBLOCK keeps the open from waiting if the path has become a FIFO, and O_NOFOLLOW
        // refuses a symbolic link in its place.
        handle.Reset(open(site.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        if (handle.get() < 0 || fstat(handle.get(), &status) != 0 || status.st_ino != site.inode) {
            dumps->everyRead = true;
            return;
        }
        place.namespaceFd = handle.get();
    }
    while (ReadNextSocketSource(dumps, place, scratch)) {
    }
    dumps->everyRead = true;
}

} // namespace

// The set owns each NetDumps through a unique_ptr, so a returned pointer stays good when the
// vector grows.
NetDumps *DumpsOf(NetDumpSet *set, uint64_t inode) {
    for (const auto &space : set->spaces) {
        if (space->inode == inode) {
            return space.get();
        }
    }
    set->spaces.reserve(set->spaces.size() + 1);
    auto space = std::make_unique<NetDumps>();
    space->inode = inode;
    set->spaces.push_back(std::move(space));
    return set->spaces.back().get();
}

const SourceSocket *FindElsewhere(NetDumpSet *set, uint64_t skipInode, uint64_t inode,
                                  int procRootFd, std::string *scratch, bool *limitKnown) {
    if (!set->sitesListed) {
        // Listing into a local vector means that an exception on the way leaves the set unlisted,
        // and the next call starts afresh.
        std::vector<NetSite> sites;
        if (procRootFd >= 0) {
            ListNetSites(procRootFd, set->netnsDir, &sites);
        }
        set->sites = std::move(sites);
        set->sitesListed = true;
    }
    for (const NetSite &site : set->sites) {
        if (site.inode == skipInode) {
            continue;
        }
        NetDumps *dumps = DumpsOf(set, site.inode);
        if (!dumps->everyRead) {
            ReadSite(site, procRootFd, scratch, dumps);
        }
        if (const SourceSocket *socket = FindReadSocket(*dumps, inode, limitKnown)) {
            return socket;
        }
    }
    return nullptr;
}

} // namespace linuxkernel
