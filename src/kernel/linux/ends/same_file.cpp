// eventfd, epoll, timerfd, signalfd, inotify, fanotify and pidfd: the other
// ends are the descriptors, here or in other processes, of the same open
// file. The anonymous inode is shared by all files of a kind, so the kernel
// itself compares them (kcmp KCMP_FILE, under the same ptrace read check as
// /proc/PID/fd); its answer is an order, so the candidates of a kind are
// sorted once and each row is a binary search. A kind whose files the kernel
// numbers (an eventfd's eventfd-id) is sorted by that number instead, taken
// from the kernel pass's record or read once per candidate, with no two
// files compared.
#include "kernel/linux/ends/rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace linuxkernel {
namespace {

// The same open file across processes: the entries of a kind (indices into
// entries) in the kernel's order of open files, or by the number the kernel
// gives each file of a kind that has one; ties next to each other.
struct FileOrder {
    bool sorted = false;
    bool keyed = false;         // ordered by keys, not by kcmp
    std::vector<uint64_t> keys; // by entry index: the file's number, when keyed
    std::vector<uint32_t> order;
    std::vector<uint32_t> position; // by entry index: its place in order, or UINT32_MAX
    natural_t unreadable = 0;       // processes whose files the kernel would not compare
    bool linear = false;            // the order kept changing while sorted: search it all
};

// The orders, one per kind, each sorted when a row of its kind first asks.
struct FileOrders : Slot {
    std::unordered_map<uint8_t, FileOrder> byKind;
};

enum class Order { Less, Equal, Greater, Unknown };

Order CompareFiles(pid_t pidA, uint32_t fdA, pid_t pidB, uint32_t fdB) {
    long answer = syscall(SYS_kcmp, pidA, pidB, KCMP_FILE, static_cast<unsigned long>(fdA),
                          static_cast<unsigned long>(fdB));
    switch (answer) {
    case 0:
        return Order::Equal;
    case 1:
        return Order::Less;
    case 2:
        return Order::Greater;
    default:
        return Order::Unknown; // refused, or a process or descriptor gone
    }
}

// The kernel's order of two scanned entries; when it will not say, the one
// it cannot compare any more (asked about itself) is marked unknown.
Order CompareEntries(EndpointScan *scan, uint32_t x, uint32_t y, std::vector<bool> *unknown) {
    auto pidOf = [scan](uint32_t index) {
        return scan->processes[scan->entries[index].process].pid;
    };
    Order answer = CompareFiles(pidOf(x), scan->entries[x].fd, pidOf(y), scan->entries[y].fd);
    if (answer == Order::Unknown) {
        (*unknown)[x] = CompareFiles(pidOf(x), scan->entries[x].fd, pidOf(x),
                                     scan->entries[x].fd) != Order::Equal;
        (*unknown)[y] = !(*unknown)[x];
    }
    return answer;
}

// Merges by the kernel's order; an entry the kernel will not compare (its
// process gone or refusing) is marked, and dropped by the caller. Written
// out rather than std::sort, which needs a consistent order and may run past
// the ends without one.
void MergeSort(EndpointScan *scan, std::vector<uint32_t> *order, std::vector<bool> *unknown) {
    std::vector<uint32_t> merged(order->size());
    for (size_t width = 1; width < order->size(); width *= 2) {
        for (size_t left = 0; left < order->size(); left += 2 * width) {
            size_t middle = std::min(left + width, order->size());
            size_t right = std::min(left + 2 * width, order->size());
            size_t a = left;
            size_t b = middle;
            size_t out = left;
            while (a < middle && b < right) {
                uint32_t x = (*order)[a];
                uint32_t y = (*order)[b];
                // An entry the kernel will not compare goes out at once, so
                // that it never holds back the ordered entries behind it.
                if ((*unknown)[x]) {
                    merged[out++] = (*order)[a++];
                    continue;
                }
                if ((*unknown)[y]) {
                    merged[out++] = (*order)[b++];
                    continue;
                }
                Order answer = CompareEntries(scan, x, y, unknown);
                if (answer == Order::Unknown) {
                    continue;
                }
                merged[out++] = answer == Order::Greater ? (*order)[b++] : (*order)[a++];
            }
            while (a < middle) {
                merged[out++] = (*order)[a++];
            }
            while (b < right) {
                merged[out++] = (*order)[b++];
            }
        }
        order->swap(merged);
    }
}

// True when each entry is in the kernel's order with the next, as of now; an
// entry that cannot be compared any more is marked unknown.
bool InOrder(EndpointScan *scan, const std::vector<uint32_t> &order, std::vector<bool> *unknown) {
    bool inOrder = true;
    for (size_t i = 1; i < order.size(); i++) {
        Order answer = CompareEntries(scan, order[i - 1], order[i], unknown);
        inOrder = inOrder && answer != Order::Greater && answer != Order::Unknown;
    }
    return inOrder;
}

// Keeps the entries that can still be compared; counts the processes of the
// others once each.
void DropUnknown(EndpointScan *scan, const std::vector<bool> &unknown, FileOrder *files) {
    std::vector<uint32_t> known;
    std::vector<bool> counted(scan->processes.size(), false);
    for (uint32_t index : files->order) {
        uint32_t process = scan->entries[index].process;
        if (!unknown[index]) {
            known.push_back(index);
        } else if (!counted[process]) {
            counted[process] = true;
            files->unreadable++;
        }
    }
    files->order.swap(known);
}

// Sorting takes a while on a live system: a process may close a descriptor
// and open another file under its number meanwhile, which leaves the order
// wrong. The sorted list is checked and sorted again; should it still be
// wrong, rows search it from end to end.
constexpr int kSortAttempts = 3;

// A kind whose files the kernel numbers: each entry's number taken from the
// kernel pass's record where the scan kept one, else read once from fdinfo;
// the order by it; an entry whose number cannot be read any more is unknown.
// The rows' own process is read through its right, and each number read
// there is also its row's look (KeepEarlyLook): the read shows the kind's
// own field.
void SortByKey(EndpointScan *scan, TargetSession *rows, uint8_t kindIndex, FileOrder *files,
               std::vector<bool> *unknown) {
    const FdKindOps &kind = KindAt(kindIndex);
    files->keyed = true;
    files->keys.assign(scan->entries.size(), 0);
    // The entries come by process: one fdinfo directory open at a time, and
    // only for a process with an entry the pass gave no number.
    OwnedFd fdinfoDir;
    int dirFd = -1;
    bool rowsProcess = false;
    uint32_t dirProcess = UINT32_MAX;
    for (uint32_t index : files->order) {
        const ScanEntry &entry = scan->entries[index];
        if (entry.keyKnown) {
            files->keys[index] = entry.key;
            continue;
        }
        if (entry.process != dirProcess) {
            dirProcess = entry.process;
            pid_t pid = scan->processes[entry.process].pid;
            rowsProcess = pid == rows->pid;
            char path[32];
            snprintf(path, sizeof path, "/proc/%d/fdinfo", static_cast<int>(pid));
            fdinfoDir.Reset(rowsProcess ? -1 : open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            dirFd = rowsProcess ? FdinfoDir(rows) : fdinfoDir.get();
        }
        if (dirFd < 0 || !kind.fileKey(dirFd, entry.fd, &files->keys[index])) {
            (*unknown)[index] = true;
        } else if (rowsProcess) {
            KeepEarlyLook(rows, entry.fd, kindIndex, files->keys[index]);
        }
    }
    std::stable_sort(files->order.begin(), files->order.end(),
                     [files](uint32_t a, uint32_t b) { return files->keys[a] < files->keys[b]; });
}

FileOrder &SortedFiles(EndpointScan *scan, TargetSession *rows, uint8_t kind) {
    FileOrder &files = scan->rules.Get<FileOrders>().byKind[kind];
    if (files.sorted) {
        return files;
    }
    files.sorted = true;
    for (size_t i = 0; i < scan->entries.size(); i++) {
        if (scan->entries[i].kind == kind) {
            files.order.push_back(static_cast<uint32_t>(i));
        }
    }
    std::vector<bool> unknown(scan->entries.size(), false);
    if (KindAt(kind).fileKey != nullptr) {
        SortByKey(scan, rows, kind, &files, &unknown);
    } else {
        files.linear = true;
        for (int attempt = 0; attempt < kSortAttempts && files.linear; attempt++) {
            MergeSort(scan, &files.order, &unknown);
            files.linear = !InOrder(scan, files.order, &unknown);
        }
    }
    DropUnknown(scan, unknown, &files);
    files.position.assign(scan->entries.size(), UINT32_MAX);
    for (size_t at = 0; at < files.order.size(); at++) {
        files.position[files.order[at]] = static_cast<uint32_t>(at);
    }
    return files;
}

// The row's place in the order, from the scan's own entry for it; the
// search would lean on every entry it passes staying what it was.
bool PlaceOfRow(const EndsQuery &query, const FileOrder &files, size_t *at) {
    const ScanEntry *own = FindScanEntry(*query.scan, query.pid, query.entry->fd);
    if (own == nullptr || own->kind != query.entry->kind) {
        return false;
    }
    uint32_t place = files.position[static_cast<size_t>(own - query.scan->entries.data())];
    *at = place;
    return place != UINT32_MAX;
}

// The holders of the row's file by its number: from the scan's own entry for
// the row, else read now.
void KeyedEnds(EndsQuery *query, const FileOrder &files) {
    const EndpointScan &scan = *query->scan;
    uint64_t key = 0;
    size_t place = 0;
    if (PlaceOfRow(*query, files, &place)) {
        key = files.keys[files.order[place]];
    } else if (int fdinfoDirFd = FdinfoDir(query->right);
               fdinfoDirFd < 0 ||
               !KindAt(query->entry->kind).fileKey(fdinfoDirFd, query->entry->fd, &key)) {
        return; // closed or replaced: no file to hold
    }
    auto first = std::lower_bound(
        files.order.begin(), files.order.end(), key,
        [&files](uint32_t index, uint64_t wanted) { return files.keys[index] < wanted; });
    for (auto it = first; it != files.order.end() && files.keys[*it] == key; ++it) {
        AddHolder(query, scan.entries[*it]);
    }
}

} // namespace

const std::vector<uint32_t> *SameFileOrder(EndpointScan *scan, uint8_t kind, bool *linear) {
    auto &byKind = scan->rules.Get<FileOrders>().byKind;
    auto it = byKind.find(kind);
    if (it == byKind.end() || !it->second.sorted) {
        return nullptr;
    }
    *linear = it->second.linear;
    return &it->second.order;
}

void SameFileEnds(EndsQuery *query) {
    uint8_t kind = query->entry->kind;
    query->denotes = KindAt(kind).name; // "eventfd", "epoll", ...
    EndpointScan *scan = query->scan;
    const FileOrder &files = SortedFiles(scan, query->right, kind);
    query->unreadable = scan->unreadable + files.unreadable;
    if (files.keyed) {
        KeyedEnds(query, files);
        return;
    }
    uint32_t fd = query->entry->fd;
    auto compare = [scan, query, fd](uint32_t index) {
        const ScanEntry &candidate = scan->entries[index];
        return CompareFiles(query->pid, fd, scan->processes[candidate.process].pid, candidate.fd);
    };
    auto walkAll = [&] {
        for (uint32_t index : files.order) {
            if (compare(index) == Order::Equal) {
                AddHolder(query, scan->entries[index]);
            }
        }
    };
    if (files.linear) {
        walkAll();
        return;
    }
    size_t place = 0;
    if (PlaceOfRow(*query, files, &place)) {
        // Its run of equals lies on both sides of it.
        for (size_t at = place; at-- > 0 && compare(files.order[at]) == Order::Equal;) {
            AddHolder(query, scan->entries[files.order[at]]);
        }
        for (size_t at = place + 1;
             at < files.order.size() && compare(files.order[at]) == Order::Equal; at++) {
            AddHolder(query, scan->entries[files.order[at]]);
        }
        return;
    }
    // The first candidate that is not below the row's file.
    size_t low = 0;
    size_t high = files.order.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        Order answer = compare(files.order[middle]);
        if (answer == Order::Unknown) {
            // Gone since the sort: no longer an end, and the search cannot
            // tell which way to go; walk the candidates instead.
            walkAll();
            return;
        }
        if (answer == Order::Greater) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (size_t at = low; at < files.order.size(); at++) {
        if (compare(files.order[at]) != Order::Equal) {
            break;
        }
        AddHolder(query, scan->entries[files.order[at]]);
    }
}

} // namespace linuxkernel
