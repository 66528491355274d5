// eventfd, epoll, timerfd, signalfd, inotify, fanotify and pidfd: the other
// ends are the descriptors, here or in other processes, of the same open
// file. The anonymous inode is shared by all files of a kind, so the kernel
// itself compares them (kcmp KCMP_FILE, under the same ptrace read check as
// /proc/PID/fd); its answer is an order, so the candidates of a kind are
// sorted once and each row is a binary search.
#include "kernel/linux/endpoint_rules.h"

#include <algorithm>
#include <cstdint>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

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

// Merges by the kernel's order; an entry the kernel will not compare (its
// process gone or refusing) is marked, and dropped by the caller. Written
// out rather than std::sort, which needs a consistent order and may run past
// the ends without one.
void MergeSort(EndpointScan *scan, std::vector<uint32_t> *order, std::vector<bool> *unknown) {
    std::vector<uint32_t> merged(order->size());
    auto pidOf = [scan](uint32_t index) {
        return scan->processes[scan->entries[index].process].pid;
    };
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
                Order answer =
                    CompareFiles(pidOf(x), scan->entries[x].fd, pidOf(y), scan->entries[y].fd);
                if (answer == Order::Unknown) {
                    // Which one failed: ask each about itself.
                    (*unknown)[x] = CompareFiles(pidOf(x), scan->entries[x].fd, pidOf(x),
                                                 scan->entries[x].fd) != Order::Equal;
                    (*unknown)[y] = !(*unknown)[x];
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

FileOrder &SortedFiles(EndpointScan *scan, FdKind kind) {
    FileOrder &files = scan->fileOrders[static_cast<uint8_t>(kind)];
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
    MergeSort(scan, &files.order, &unknown);
    std::vector<uint32_t> known;
    uint32_t lastProcess = UINT32_MAX;
    for (uint32_t index : files.order) {
        if (!unknown[index]) {
            known.push_back(index);
        } else if (scan->entries[index].process != lastProcess) {
            files.unreadable++;
            lastProcess = scan->entries[index].process;
        }
    }
    files.order.swap(known);
    return files;
}

const char *WordOf(FdKind kind) {
    switch (kind) {
    case FdKind::EventFd:
        return "eventfd";
    case FdKind::Epoll:
        return "epoll";
    case FdKind::SignalFd:
        return "signalfd";
    case FdKind::TimerFd:
        return "timerfd";
    case FdKind::Inotify:
        return "inotify";
    case FdKind::Fanotify:
        return "fanotify";
    case FdKind::PidFd:
        return "pidfd";
    default:
        return "file";
    }
}

} // namespace

void SameFileEnds(EndsQuery *query) {
    FdKind kind = query->entry->kind;
    query->identity = WordOf(kind);
    EndpointScan *scan = query->scan;
    const FileOrder &files = SortedFiles(scan, kind);
    query->unreadable = scan->unreadable + files.unreadable;
    uint32_t fd = query->entry->fd;
    auto compare = [scan, query, fd](uint32_t index) {
        const ScanEntry &candidate = scan->entries[index];
        return CompareFiles(query->pid, fd, scan->processes[candidate.process].pid, candidate.fd);
    };
    // The first candidate that is not below the row's file.
    size_t low = 0;
    size_t high = files.order.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        Order answer = compare(files.order[middle]);
        if (answer == Order::Unknown) {
            // Gone since the sort: no longer an end, and the search cannot
            // tell which way to go; walk the candidates instead.
            for (uint32_t index : files.order) {
                if (compare(index) == Order::Equal) {
                    AddHolder(query, scan->entries[index]);
                }
            }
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
