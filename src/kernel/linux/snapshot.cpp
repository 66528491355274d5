#include "kernel/linux/snapshot.h"

#include "kernel/linux/dir_entries.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/tty_drivers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// How many kinds there are, for the table of last texts by kind.
constexpr size_t kFdKinds = static_cast<size_t>(FdKind::MessageQueue) + 1;

// What one listing reads at most once, when first needed.
struct ListingContext {
    TaskRight *right = nullptr;
    bool ttyDriversRead = false;
    std::vector<DeviceRange> ttyDevices;
    // The last kept link text of each kind: the descriptors of one
    // anon-inode kind all show the same text, and the pipes' and sockets'
    // texts the same prefix, which is then kept once.
    std::array<std::pair<uint32_t, uint16_t>, kFdKinds> lastText{};
    std::array<bool, kFdKinds> hasLastText{};
};

// The inode in decimal and the closing bracket, as the kernel ends a pipe's
// or socket's link text; returns the length.
size_t FormatInodeEnd(uint64_t inode, char (&buffer)[24]) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, inode);
    *end = ']';
    return static_cast<size_t>(end + 1 - buffer);
}

// The part of text to keep: for a text that is the row's prefix, the inode
// in decimal and "]", only the prefix (*inodeInText).
std::string_view KeptPart(const KindRow &row, std::string_view text, uint64_t inode,
                          bool *inodeInText) {
    *inodeInText = false;
    if (!row.bracketedInode || inode == 0 || !text.starts_with(row.pattern)) {
        return text;
    }
    char end[24];
    size_t length = FormatInodeEnd(inode, end);
    if (text.substr(row.pattern.size()) != std::string_view(end, length)) {
        return text;
    }
    *inodeInText = true;
    return text.substr(0, row.pattern.size());
}

// Where kept lives in snapshot->linkTexts: a new copy, or the previous
// entry's of the same kind when it is the same (every descriptor of an
// anon-inode kind, and every pipe or socket prefix, is then kept once).
uint32_t StoreLinkText(ListingContext *context, const KindRow &row, std::string_view kept,
                       Snapshot *snapshot) {
    auto kind = static_cast<size_t>(row.kind);
    if (context->hasLastText[kind]) {
        auto [offset, length] = context->lastText[kind];
        if (std::string_view(snapshot->linkTexts).substr(offset, length) == kept) {
            return offset;
        }
    }
    auto offset = static_cast<uint32_t>(snapshot->linkTexts.size());
    snapshot->linkTexts.append(kept);
    context->lastText[kind] = {offset, static_cast<uint16_t>(kept.size())};
    context->hasLastText[kind] = true;
    return offset;
}

// The mqueue file system's f_type; the kernel defines it only inside its
// own source, no user header carries it.
constexpr long kMqueueMagic = 0x19800202;

// By file system type rather than by mount: mq_open's descriptors sit on the
// kernel's internal mount of the IPC namespace, which the target's mount
// table need not show. The path runs through this process's own handle on
// the descriptor directory: one call, and it cannot reach another process
// that reused the pid.
bool OnMqueueFs(const TaskRight &right, const char *name) {
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fd/%d/%s", right.fdDirFd, name);
    struct statfs fs {};
    return statfs(path, &fs) == 0 && fs.f_type == kMqueueMagic;
}

// By device number rather than by path: a pty of any devpts instance, the
// console, virtual consoles and serial lines alike. The driver table is
// read once per listing, and only when a character device is met.
bool IsTerminalDevice(ListingContext *context, dev_t device) {
    if (!context->ttyDriversRead) {
        context->ttyDriversRead = true;
        std::string &text = context->right->wide.scratch;
        ReadLinesAt(AT_FDCWD, "/proc/tty/drivers", false, &text, [context](std::string_view lines) {
            ParseTtyDrivers(lines, &context->ttyDevices);
        });
    }
    return InDeviceRanges(context->ttyDevices, device);
}

// The O_ACCMODE bits of the descriptor's flags, from the "flags:" line of
// fdinfo; false when they cannot be read or it is an O_PATH descriptor.
bool ReadAccessModeFromFdinfo(TaskRight *right, const char *name, unsigned *accessMode) {
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        return false;
    }
    char head[256];
    ssize_t got = ReadHeadAt(fdinfoDirFd, name, head, sizeof head);
    if (got <= 0) {
        return false;
    }
    std::string_view value;
    uint64_t flags = 0;
    if (!FindField(std::string_view(head, static_cast<size_t>(got)), "flags:", &value) ||
        !ParseNumber(value, 8, &flags) || (flags & O_PATH) != 0) {
        return false;
    }
    *accessMode = static_cast<unsigned>(flags & O_ACCMODE);
    return true;
}

// The kernel gives each /proc/PID/fd/N link the owner bits r-x for a file open
// for reading and -wx for one open for writing, and nothing else; that is the
// access mode at a third of the cost of reading fdinfo. A link with other bits
// is not one of those (a copied tree, say), and fdinfo decides.
bool ReadAccessMode(TaskRight *right, const char *name, unsigned *accessMode) {
    struct stat link {};
    if (fstatat(right->fdDirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISLNK(link.st_mode) || (link.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return ReadAccessModeFromFdinfo(right, name, accessMode);
    }
    bool reads = (link.st_mode & S_IRUSR) != 0;
    bool writes = (link.st_mode & S_IWUSR) != 0;
    if (!reads && !writes) {
        return false; // O_PATH: opened for neither
    }
    *accessMode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    return true;
}

// Appends the entry for descriptor fd when it carries messages.
void Describe(ListingContext *context, uint32_t fd, Snapshot *snapshot) {
    TaskRight *right = context->right;
    char name[12];
    FormatNumber(fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(right->fdDirFd, name, link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) {
        return; // closed since the listing, or a path too long to compare later
    }
    std::string_view text(link, static_cast<size_t>(length));
    PortEntry entry{};
    uint64_t device = 0;
    const KindRow *row = MatchLinkText(text);
    if (row == nullptr && NeedsStat(text)) {
        struct stat status {};
        if (fstatat(right->fdDirFd, name, &status, 0) != 0) {
            return;
        }
        bool mqueueFs = S_ISREG(status.st_mode) && OnMqueueFs(*right, name);
        bool terminal = S_ISCHR(status.st_mode) && IsTerminalDevice(context, status.st_rdev);
        row = MatchStat(status, mqueueFs, terminal);
        entry.inode = status.st_ino;
        device = status.st_dev;
    }
    if (row == nullptr) {
        return;
    }
    unsigned accessMode = 0;
    if (row->byAccessMode && !ReadAccessMode(right, name, &accessMode)) {
        return;
    }
    entry.type = RightsOf(*row, accessMode);
    if (entry.type == 0) {
        return;
    }
    if (row->bracketedInode) {
        entry.inode = BracketedInode(text);
        device = 0;
    }
    if (device != 0) {
        snapshot->statDevices.emplace_back(fd, device);
    }
    entry.fd = fd;
    entry.kind = row->kind;
    std::string_view kept = KeptPart(*row, text, entry.inode, &entry.inodeInText);
    entry.textOffset = StoreLinkText(context, *row, kept, snapshot);
    entry.textLength = static_cast<uint16_t>(kept.size());
    snapshot->entries.push_back(entry);
}

} // namespace

int TakeSnapshot(TaskRight *right) {
    right->snapshot = Snapshot{};
    right->wide = WideCache{};
    std::vector<uint32_t> fds;
    int err = ForEachNumberedEntry(right->fdDirFd, [&fds](uint32_t fd) {
        fds.push_back(fd);
        return true;
    });
    if (err != 0) {
        return err;
    }
    // /proc lists descriptors in ascending order; sort only if it ever does not.
    if (!std::is_sorted(fds.begin(), fds.end())) {
        std::sort(fds.begin(), fds.end());
    }
    Snapshot &snapshot = right->snapshot;
    snapshot.entries.reserve(fds.size());
    ListingContext context;
    context.right = right;
    for (uint32_t fd : fds) {
        Describe(&context, fd, &snapshot);
    }
    return 0;
}

const PortEntry *FindEntry(const Snapshot &snapshot, mach_port_name_t name) {
    auto it =
        std::lower_bound(snapshot.entries.begin(), snapshot.entries.end(), name,
                         [](const PortEntry &entry, mach_port_name_t fd) { return entry.fd < fd; });
    if (it == snapshot.entries.end() || it->fd != name) {
        return nullptr;
    }
    return &*it;
}

std::string_view KeptText(const Snapshot &snapshot, const PortEntry &entry) {
    return std::string_view(snapshot.linkTexts).substr(entry.textOffset, entry.textLength);
}

std::string LinkText(const Snapshot &snapshot, const PortEntry &entry) {
    std::string text(KeptText(snapshot, entry));
    if (entry.inodeInText) {
        char end[24];
        text.append(end, FormatInodeEnd(entry.inode, end));
    }
    return text;
}

bool HasLinkText(const Snapshot &snapshot, const PortEntry &entry, std::string_view text) {
    std::string_view kept = KeptText(snapshot, entry);
    if (!entry.inodeInText) {
        return text == kept;
    }
    char end[24];
    size_t length = FormatInodeEnd(entry.inode, end);
    return text.size() == kept.size() + length && text.starts_with(kept) &&
           text.substr(kept.size()) == std::string_view(end, length);
}

uint64_t DeviceOf(const Snapshot &snapshot, const PortEntry &entry) {
    auto it = std::lower_bound(snapshot.statDevices.begin(), snapshot.statDevices.end(),
                               std::make_pair(entry.fd, uint64_t{0}));
    return it != snapshot.statDevices.end() && it->first == entry.fd ? it->second : 0;
}

kern_return_t CheckUnchanged(const TaskRight &right, const PortEntry &entry) {
    char name[12];
    FormatNumber(entry.fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(right.fdDirFd, name, link, sizeof link);
    if (length < 0 ||
        !HasLinkText(right.snapshot, entry, std::string_view(link, static_cast<size_t>(length)))) {
        return KERN_INVALID_NAME;
    }
    return KERN_SUCCESS;
}

} // namespace linuxkernel
