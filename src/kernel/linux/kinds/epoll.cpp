// epoll instances ("anon_inode:[eventpoll]"): the members and the watch
// counts come from the sets' fdinfo "tfd:" lines, each set read once per
// listing.
#include "kernel/linux/kinds/epoll.h"

#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/kinds/epoll_targets.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <cerrno>

namespace linuxkernel {
namespace {

void ListSets(TargetSession *right) {
    EpollState &epoll = right->kinds.Get<EpollState>();
    if (epoll.listed) {
        return;
    }
    for (const PortEntry &entry : right->snapshot.entries) {
        if (&KindAt(entry.kind) == &kEpollKind) {
            epoll.sets.push_back(EpollMembers{entry.fd, 0, 0, false, 0});
        }
    }
    epoll.listed = true;
}

// False when the fdinfo header names an inode that is not the kernel's
// shared anon inode, which every epoll instance has: the descriptor now
// denotes another file.
bool HeaderIsEpoll(TargetSession *right, std::string_view text) {
    std::string_view field;
    uint64_t inode = 0;
    FileId shared{};
    return !FindField(text, "ino:", &field) || !ParseNumber(field, 10, &inode) ||
           !SharedAnonInode(right, &shared) || inode == shared.inode;
}

void LoadMembers(TargetSession *right, EpollMembers *set) {
    if (set->loaded) {
        return;
    }
    EpollState &epoll = right->kinds.Get<EpollState>();
    set->offset = static_cast<uint32_t>(epoll.members.size());
    // A set that the kernel pass found empty, read with the listed file,
    // has no registrations to read.
    uint64_t items = 0;
    const PortEntry *entry = FindEntry(right->snapshot, set->fd);
    if (entry != nullptr && PassEpollItems(*right, *entry, &items) && items == 0) {
        set->count = 0;
        set->error = 0;
        set->loaded = true;
        return;
    }
    char name[12];
    FormatNumber(set->fd, name);
    int fdinfoDirFd = FdinfoDir(right);
    if (fdinfoDirFd < 0) {
        set->error = errno;
    } else {
        bool wellFormed = true;
        bool first = true;
        bool isEpoll = true;
        set->error =
            ReadLinesAt(fdinfoDirFd, name, false, &right->scratch, [&](std::string_view lines) {
                if (first) {
                    first = false;
                    isEpoll = HeaderIsEpoll(right, lines);
                }
                if (isEpoll) {
                    wellFormed &= ParseEpollTargets(lines, &epoll.members, &epoll.registered);
                }
            });
        if (set->error == 0 && !isEpoll) {
            set->error = ESTALE;
        } else if (set->error == 0 && !wellFormed) {
            set->error = EPROTO;
        }
    }
    if (set->error == ESTALE) {
        epoll.members.resize(set->offset);
        epoll.registered.resize(set->offset);
    }
    set->count = static_cast<uint32_t>(epoll.members.size() - set->offset);
    set->loaded = true;
}

// True when registrations earlier < later came from one set: no set starts
// after the first and at or before the second (setStarts ascending).
bool OneSet(const std::vector<uint32_t> &setStarts, uint32_t earlier, uint32_t later) {
    auto next = std::upper_bound(setStarts.begin(), setStarts.end(), earlier);
    return next == setStarts.end() || *next > later;
}

void CountWatches(TargetSession *right) {
    EpollState &epoll = right->kinds.Get<EpollState>();
    if (epoll.watchCountsReady) {
        return;
    }
    ListSets(right);
    for (EpollMembers &set : epoll.sets) {
        LoadMembers(right, &set);
        // A set closed since the listing watches nothing now; any other
        // failure leaves its registrations unknown.
        if (set.error != 0 && set.error != ENOENT && set.error != ESRCH && set.error != ESTALE) {
            epoll.watchCountsComplete = false;
        }
    }
    // Indices rather than copies of the registrations, by number and then
    // in the order read, which keeps a set's registrations together: the
    // file is compared only among a number's few (a sort by number and file
    // was a sixth of -w's instructions at 5,000 descriptors).
    const std::vector<uint32_t> &members = epoll.members;
    std::vector<uint32_t> &watched = epoll.watched;
    watched.resize(members.size());
    for (uint32_t i = 0; i < watched.size(); i++) {
        watched[i] = i;
    }
    std::sort(watched.begin(), watched.end(), [&members](uint32_t a, uint32_t b) {
        return members[a] != members[b] ? members[a] < members[b] : a < b;
    });
    // The sets were read one piece each, though not always in their order.
    std::vector<uint32_t> setStarts;
    setStarts.reserve(epoll.sets.size());
    for (const EpollMembers &set : epoll.sets) {
        setStarts.push_back(set.offset);
    }
    std::sort(setStarts.begin(), setStarts.end());
    // One instance holding the same registration twice (two files behind
    // one shared anon inode) still counts once: its earlier registrations
    // of the number stand just before among those kept.
    size_t kept = 0;
    for (uint32_t i : watched) {
        const FileId &file = epoll.registered[i];
        bool again = false;
        for (size_t back = kept; !again && back > 0; back--) {
            uint32_t earlier = watched[back - 1];
            if (members[earlier] != members[i] || !OneSet(setStarts, earlier, i)) {
                break;
            }
            const FileId &earlierFile = epoll.registered[earlier];
            again = earlierFile.inode == file.inode && earlierFile.device == file.device;
        }
        if (!again) {
            watched[kept++] = i;
        }
    }
    watched.resize(kept);
    epoll.watchCountsReady = true;
}

kern_return_t EpollMembersOfEntry(TargetSession *right, const PortEntry &entry,
                                  const uint32_t **names, uint32_t *count) {
    const EpollMembers *set = EpollMembersOf(right, entry.fd);
    if (set == nullptr) {
        return KERN_FAILURE;
    }
    if (set->error == ENOENT || set->error == ESRCH || set->error == ESTALE) {
        return KERN_INVALID_NAME;
    }
    if (set->error != 0) {
        return KERN_FAILURE;
    }
    *names = right->kinds.Get<EpollState>().members.data() + set->offset;
    *count = set->count;
    return KERN_SUCCESS;
}

bool EpollText(std::string_view link) {
    return link == "anon_inode:[eventpoll]";
}

} // namespace

const EpollMembers *EpollMembersOf(TargetSession *right, uint32_t fd) {
    ListSets(right);
    auto &sets = right->kinds.Get<EpollState>().sets;
    auto it =
        std::lower_bound(sets.begin(), sets.end(), fd,
                         [](const EpollMembers &set, uint32_t value) { return set.fd < value; });
    if (it == sets.end() || it->fd != fd) {
        return nullptr;
    }
    LoadMembers(right, &*it);
    return &*it;
}

bool WatchCount(TargetSession *right, const PortEntry &entry, const FdKindOps &kind,
                uint32_t *count) {
    CountWatches(right);
    const EpollState &epoll = right->kinds.Get<EpollState>();
    if (!epoll.watchCountsComplete) {
        return false;
    }
    const auto &watched = epoll.watched;
    uint32_t fd = entry.fd;
    auto first =
        std::lower_bound(watched.begin(), watched.end(), fd,
                         [&epoll](uint32_t i, uint32_t value) { return epoll.members[i] < value; });
    auto last = std::upper_bound(first, watched.end(), fd, [&epoll](uint32_t value, uint32_t i) {
        return value < epoll.members[i];
    });
    *count = 0;
    if (first == last) {
        return true;
    }
    // A set keeps the number given at registration: after dup and close, or
    // in a set passed from another process, it may now denote another file.
    // Only the file tells; where the kernel names none, or the kind cannot
    // tell its file, the number decides.
    FileId id{};
    bool byNumber = kind.fileId == nullptr;
    bool known = !byNumber && kind.fileId(right, entry, &id);
    *count = static_cast<uint32_t>(std::count_if(first, last, [&](uint32_t i) {
        const FileId &registered = epoll.registered[i];
        return byNumber || registered.inode == 0 || (known && SameFile(registered, id));
    }));
    return true;
}

const FdKindOps kEpollKind{
    .name = "epoll",
    .byText = EpollText,
    .rights = MACH_PORT_TYPE_PORT_SET,
    .watchers = WatchCount,
    .members = EpollMembersOfEntry,
    .fileId = AnonFileId,
    .otherEnds = SameFileEnds,
};

} // namespace linuxkernel
