/*
 * Collects the reachable network namespaces, one NetSite per inode. ListNetSites first reads the
 * ns/net link of each numbered /proc entry, with NetLinkInode taking the inode from its text, then
 * AddBindMounts adds the handles found in netnsDir. Both steps check the same vector through
 * Known, so a namespace with a listed process is recorded by its pid and not by its mount.
 */
#include "kernel/linux/proc/net_sites.h"

#include "kernel/linux/proc/dir_entries.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

bool Known(const std::vector<NetSite> &sites, uint64_t inode) {
    return std::any_of(sites.begin(), sites.end(),
                       [inode](const NetSite &site) { return site.inode == inode; });
}

void AddBindMounts(const char *netnsDir, std::vector<NetSite> *sites) {
    DIR *dir = opendir(netnsDir);
    if (dir == nullptr) {
        return; // no bind mounts, or none readable
    }
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // Only a namespace's handle says it is one: a leftover file whose
        // mount went away is an empty file of the directory's file system.
        int handle =
            openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (handle < 0) {
            continue;
        }
        struct stat status {};
        // On a file that is no namespace the ioctl fails with -1, which does not match. The inode
        // of the handle is the number that the ns/net link shows, so the two kinds of site compare
        // directly.
        if (ioctl(handle, NS_GET_NSTYPE) == CLONE_NEWNET && fstat(handle, &status) == 0 &&
            !Known(*sites, status.st_ino)) {
            // The pid of 0 is what tells readers of the site to open the path instead of a /proc
            // directory.
            sites->push_back(
                NetSite{status.st_ino, 0, std::string(netnsDir) + "/" + entry->d_name});
        }
        close(handle);
    }
    closedir(dir);
}

} // namespace

uint64_t NetLinkInode(std::string_view text) {
    constexpr std::string_view kPrefix = "net:[";
    if (!text.starts_with(kPrefix) || !text.ends_with("]")) {
        return 0;
    }
    // For "net:[4026531840]", 16 characters less the prefix of 5 and the bracket leave the 10
    // digits.
    text = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    uint64_t inode = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), inode, 10);
    // Digits must fill the brackets: "net:[]" and "net:[12a]" both give 0.
    return ec == std::errc{} && end == text.data() + text.size() ? inode : 0;
}

bool ListNetSites(int procRootFd, const char *netnsDir, std::vector<NetSite> *sites) {
    int err = ForEachNumberedEntry(procRootFd, [procRootFd, sites](uint32_t pid) {
        char path[32];
        size_t length = FormatNumber(pid, path);
        // The size counts the NUL, so the copy replaces the terminator of FormatNumber and ends
        // the path anew; 10 digits and these 8 bytes fit in 32.
        memcpy(path + length, "/ns/net", sizeof "/ns/net");
        char text[64];
        // readlinkat adds no NUL, so the text is bounded by got. A link cut off at 64 bytes would
        // lack its closing bracket and count as no namespace.
        ssize_t got = readlinkat(procRootFd, path, text, sizeof text);
        uint64_t inode =
            got > 0 ? NetLinkInode(std::string_view(text, static_cast<size_t>(got))) : 0;
        if (inode != 0 && !Known(*sites, inode)) {
            sites->push_back(NetSite{inode, pid, {}});
        }
        return true;
    });
    // Runs even when the /proc listing failed, so that bind mounts are still found.
    AddBindMounts(netnsDir, sites);
    return err == 0;
}

} // namespace linuxkernel
