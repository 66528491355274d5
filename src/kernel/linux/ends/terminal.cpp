// Terminals: a pseudo-terminal master's other ends are the holders of its
// peer (/dev/pts/N of the same devpts instance, N from the master's
// "tty-index:"), and a peer's are the holders of its master. Other
// terminals have none.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/netlink/descriptor_shortage.h"
#include "kernel/linux/proc/cached_stat.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/owned_fd.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/link_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// The kernel's major numbers of pseudo-terminal peers (UNIX98_PTY_SLAVE_MAJOR
// and the seven after it) and of the multiplexer /dev/ptmx (5, 2).
constexpr unsigned kPtsFirstMajor = 136;
constexpr unsigned kPtsMajors = 8;

bool SameInstance(uint64_t a, uint64_t b) {
    return a == 0 || b == 0 || a == b; // an instance that could not be told matches any
}

} // namespace

PtySide ReadPtySide(int pidDirFd, int fdDirFd, uint32_t fd, std::string_view linkText) {
    PtySide side{};
    char name[12];
    FormatNumber(fd, name);
    struct stat status {};
    uint64_t mountId = 0;
    if (StatCachedAt(fdDirFd, name, &status, &mountId) != 0 || !S_ISCHR(status.st_mode)) {
        return side;
    }
    unsigned major = major(status.st_rdev);
    if (major >= kPtsFirstMajor && major < kPtsFirstMajor + kPtsMajors) {
        side.isPty = true;
        side.index = (major - kPtsFirstMajor) * 256 + minor(status.st_rdev);
        side.instance = status.st_dev;
        return side;
    }
    if (major != 5 || minor(status.st_rdev) != 2) {
        return side;
    }
    char head[512];
    // Owned: the read throws when the tool is out of descriptors.
    OwnedFd fdinfoDir(
        UnlessOutOfDescriptors(openat(pidDirFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    ssize_t got = fdinfoDir.get() < 0 ? -1 : ReadHeadAt(fdinfoDir.get(), name, head, sizeof head);
    std::string_view value;
    uint64_t index = 0;
    if (got <= 0 ||
        !FindField(std::string_view(head, static_cast<size_t>(got)), "tty-index:", &value) ||
        !ParseNumber(value, 10, &index)) {
        return side;
    }
    side.isPty = true;
    side.master = true;
    side.index = static_cast<uint32_t>(index);
    // The multiplexer opened inside a devpts instance ("/dev/pts/ptmx") is of
    // that instance; /dev/ptmx is of the one at /dev/pts as the process sees
    // its file system.
    if (linkText.ends_with("pts/ptmx")) {
        side.instance = status.st_dev;
    } else {
        struct stat pts {};
        if (fstatat(pidDirFd, "root/dev/pts", &pts, 0) == 0) {
            side.instance = pts.st_dev;
        }
    }
    return side;
}

void TerminalScanned(EndpointScan *, TargetSession *right, const PortEntry &entry,
                     ScanEntry *kept) {
    kept->pty =
        ReadPtySide(right->pidDirFd, right->fdDirFd, entry.fd, LinkText(right->snapshot, entry));
}

void TerminalEnds(EndsQuery *query) {
    const PortEntry &entry = *query->entry;
    std::string link = LinkText(query->right->snapshot, entry);
    const ScanEntry *scanned = FindScanEntry(*query->scan, query->pid, entry.fd);
    PtySide side =
        scanned != nullptr && scanned->kind == entry.kind && scanned->inode == entry.inode
            ? scanned->pty
            : ReadPtySide(query->right->pidDirFd, query->right->fdDirFd, entry.fd, link);
    query->denotes = "terminal " + link;
    if (!side.isPty) {
        return;
    }
    if (side.master) {
        query->denotes += " master of pts " + std::to_string(side.index);
    }
    // Terminals by (kind, device, inode) are one run of the index.
    EndpointScan *scan = query->scan;
    IndexObjects(scan);
    uint8_t terminal = KindIndex(kTerminalKind);
    for (size_t at = FirstOfObject(*scan, terminal, 0, 0); at < scan->byObject.size(); at++) {
        const ScanEntry &holder = scan->entries[scan->byObject[at]];
        if (holder.kind != terminal) {
            break;
        }
        if (holder.pty.isPty && holder.pty.master != side.master &&
            holder.pty.index == side.index && SameInstance(holder.pty.instance, side.instance)) {
            AddHolder(query, holder);
        }
    }
    query->unreadable = query->scan->unreadable;
}

} // namespace linuxkernel
