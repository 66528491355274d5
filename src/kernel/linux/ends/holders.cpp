/*
 * Records holders of an object as a query's ends and keeps the sorted index that finds them.
 * IndexObjects must run before FirstOfObject, whose binary search relies on the order of byObject.
 */
#include "kernel/linux/ends/rules.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace linuxkernel {
namespace {

auto ObjectKey(const ScanEntry &entry) {
    return std::tuple(entry.kind, entry.device, entry.inode);
}

} // namespace

void AddHolder(EndsQuery *query, const ScanEntry &holder) {
    const ScanProcess &process = query->scan->processes[holder.process];
    // Only the queried descriptor itself is left out; another descriptor of the same process still
    // counts as an end.
    if (process.pid == query->pid && holder.fd == query->entry->fd) {
        return;
    }
    PortEnd end{};
    end.pid = process.pid;
    end.name = holder.fd;
    memcpy(end.command, process.command, sizeof end.command);
    query->ends.push_back(end);
}

void IndexObjects(EndpointScan *scan) {
    if (scan->objectsIndexed) {
        return;
    }
    // Set before the allocation, so if memory runs out ForgetLookups must clear it before the
    // index is used again.
    scan->objectsIndexed = true;
    scan->byObject.resize(scan->entries.size());
    for (size_t i = 0; i < scan->entries.size(); i++) {
        scan->byObject[i] = static_cast<uint32_t>(i);
    }
    const auto &entries = scan->entries;
    // Stable: holders of one object stay in the scan's order, by pid and fd.
    std::stable_sort(scan->byObject.begin(), scan->byObject.end(),
                     [&entries](uint32_t a, uint32_t b) {
                         return ObjectKey(entries[a]) < ObjectKey(entries[b]);
                     });
}

size_t FirstOfObject(const EndpointScan &scan, uint8_t kind, uint64_t device, uint64_t inode) {
    auto key = std::tuple(kind, device, inode);
    auto it = std::lower_bound(scan.byObject.begin(), scan.byObject.end(), key,
                               [&scan](uint32_t index, const auto &wanted) {
                                   return ObjectKey(scan.entries[index]) < wanted;
                               });
    // Without a match this is where the key would go, so callers must check bounds and key: for
    // inodes 5, 5, 9 of one kind and device, 5 gives 0, 7 gives 2 and 12 gives 3.
    return static_cast<size_t>(it - scan.byObject.begin());
}

} // namespace linuxkernel
