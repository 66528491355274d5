// epoll instances ("anon_inode:[eventpoll]"): the members and the watch
// counts come from the sets' fdinfo "tfd:" lines, each set read once per
// listing.
#include "kernel/linux/kinds/epoll.h"

#include "kernel/linux/ends/rules.h"
#include "kernel/linux/kinds/anon_inode.h"
#include "kernel/linux/kinds/epoll_targets.h"
#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <algorithm>
#include <cerrno>
#include <functional>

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

// The position of the listed entry numbered fd, or entries.size().
size_t ListedPosition(const std::vector<PortEntry> &entries, uint32_t fd) {
    auto it =
        std::lower_bound(entries.begin(), entries.end(), fd,
                         [](const PortEntry &entry, uint32_t value) { return entry.fd < value; });
    return it != entries.end() && it->fd == fd ? static_cast<size_t>(it - entries.begin())
                                               : entries.size();
}

// Groups the registrations by the listed entry their number names, by
// counting rather than sorting (a sort by number and file was a sixth of
// -w's instructions at 5,000 descriptors); numbers that name no listed entry
// are asked for by no row and left out.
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
    const std::vector<PortEntry> &entries = right->snapshot.entries;
    std::vector<uint32_t> positions(epoll.members.size());
    std::vector<uint32_t> &first = epoll.firstWatch;
    first.assign(entries.size() + 1, 0);
    for (size_t i = 0; i < epoll.members.size(); i++) {
        positions[i] = static_cast<uint32_t>(ListedPosition(entries, epoll.members[i]));
        if (positions[i] < entries.size()) {
            first[positions[i] + 1]++;
        }
    }
    for (size_t position = 0; position < entries.size(); position++) {
        first[position + 1] += first[position];
    }
    epoll.watched.assign(first[entries.size()], kNoWatch);
    std::vector<uint32_t> filled(first.begin(), first.end() - 1);
    // In the order of the registrations, which is set by set (a set's
    // members were read in one piece, though not always in the order of
    // the sets), so that a set's earlier registrations under a number stand
    // at the end of what its entry holds so far.
    std::vector<uint32_t> setStarts;
    setStarts.reserve(epoll.sets.size());
    for (const EpollMembers &set : epoll.sets) {
        setStarts.push_back(set.offset);
    }
    std::sort(setStarts.begin(), setStarts.end());
    size_t nextSet = 0;
    uint32_t setStart = 0;
    for (uint32_t i = 0; i < epoll.members.size(); i++) {
        while (nextSet < setStarts.size() && setStarts[nextSet] <= i) {
            setStart = setStarts[nextSet++];
        }
        uint32_t position = positions[i];
        if (position == entries.size()) {
            continue;
        }
        // One instance holding the same registration twice (two files
        // behind one shared anon inode) still counts once.
        const FileId &file = epoll.registered[i];
        bool again = false;
        for (uint32_t at = filled[position]; !again && at > first[position]; at--) {
            uint32_t earlier = epoll.watched[at - 1];
            if (earlier < setStart) {
                break;
            }
            const FileId &earlierFile = epoll.registered[earlier];
            again = earlierFile.inode == file.inode && earlierFile.device == file.device;
        }
        if (!again) {
            epoll.watched[filled[position]++] = i;
        }
    }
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
    // The report asks of the listed entries themselves; another record of
    // the name is looked up.
    const std::vector<PortEntry> &entries = right->snapshot.entries;
    std::less<const PortEntry *> before;
    size_t position =
        !before(&entry, entries.data()) && before(&entry, entries.data() + entries.size())
            ? static_cast<size_t>(&entry - entries.data())
            : ListedPosition(entries, entry.fd);
    *count = 0;
    if (position == entries.size()) {
        return true;
    }
    auto first = epoll.watched.begin() + epoll.firstWatch[position];
    auto last = epoll.watched.begin() + epoll.firstWatch[position + 1];
    // A registration that repeats an earlier one of its set is no watch.
    last = std::find(first, last, kNoWatch);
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
