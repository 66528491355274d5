// The endpoint query of -e: the scan of every process, and each row's
// identity and other ends by the rule of its kind.
#include "kernel/kernel.h"
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/ends/scan.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/snapshot.h"

#include <algorithm>
#include <cstring>
#include <new>

using linuxkernel::EndsQuery;

namespace {

// A copy of bytes in an array the caller releases; *array stays null for
// none. False when memory is short.
bool HandOutBytes(const void *bytes, size_t length, void **array) {
    if (length == 0) {
        return true;
    }
    *array = linuxkernel::HandOutArray(length);
    if (*array == nullptr) {
        return false;
    }
    memcpy(*array, bytes, length);
    return true;
}

void ReleaseIfHandedOut(void *array, size_t bytes) {
    if (array != nullptr) {
        linuxkernel::ReleaseArray(reinterpret_cast<vm_address_t>(array), bytes);
    }
}

kern_return_t HandOut(const EndsQuery &query, PortEndpoints *endpoints) {
    void *identity = nullptr;
    void *remote = nullptr;
    void *ends = nullptr;
    size_t endsBytes = query.ends.size() * sizeof(PortEnd);
    bool handedOut = HandOutBytes(query.denotes.data(), query.denotes.size(), &identity) &&
                     (!query.hasRemote || query.remote.empty() ||
                      HandOutBytes(query.remote.data(), query.remote.size(), &remote)) &&
                     HandOutBytes(query.ends.data(), endsBytes, &ends);
    if (!handedOut) {
        ReleaseIfHandedOut(identity, query.denotes.size());
        ReleaseIfHandedOut(remote, query.remote.size());
        ReleaseIfHandedOut(ends, endsBytes);
        return KERN_RESOURCE_SHORTAGE;
    }
    endpoints->identity = static_cast<char *>(identity);
    endpoints->identityLength = static_cast<mach_msg_type_number_t>(query.denotes.size());
    endpoints->remote = static_cast<char *>(remote);
    endpoints->remoteLength =
        remote != nullptr ? static_cast<mach_msg_type_number_t>(query.remote.size()) : 0;
    endpoints->ends = static_cast<PortEnd *>(ends);
    endpoints->endsCount = static_cast<mach_msg_type_number_t>(query.ends.size());
    endpoints->unreadable = query.unreadable;
    return KERN_SUCCESS;
}

// By pid, then name; a holder seen twice (the rules may reach one from two
// sides, as a listener and its pending connection) is kept once.
void SortEnds(std::vector<PortEnd> *ends) {
    auto key = [](const PortEnd &end) { return std::pair(end.pid, end.name); };
    auto less = [&key](const PortEnd &a, const PortEnd &b) { return key(a) < key(b); };
    // The rules mostly find holders in the scan's order, which is this one.
    if (!std::is_sorted(ends->begin(), ends->end(), less)) {
        std::sort(ends->begin(), ends->end(), less);
    }
    ends->erase(
        std::unique(ends->begin(), ends->end(),
                    [&key](const PortEnd &a, const PortEnd &b) { return key(a) == key(b); }),
        ends->end());
}

} // namespace

kern_return_t OpenEndpointScan(mach_port_t *scan) {
    if (scan == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    return linuxkernel::OpenScan(scan);
}

kern_return_t GetPortEndpoints(mach_port_t scan, mach_port_t task, pid_t pid, mach_port_name_t name,
                               struct PortEndpoints *endpoints) {
    if (endpoints == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    *endpoints = PortEndpoints{};
    linuxkernel::EndpointScan *endpointScan = linuxkernel::FindScan(scan);
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(task);
    if (endpointScan == nullptr || right == nullptr) {
        return KERN_INVALID_NAME;
    }
    const linuxkernel::PortEntry *entry = linuxkernel::FindEntry(right->snapshot, name);
    if (entry == nullptr) {
        return KERN_INVALID_NAME;
    }
    try {
        EndsQuery query;
        query.scan = endpointScan;
        query.right = right;
        query.entry = entry;
        query.pid = pid;
        const linuxkernel::FdKindOps &kind = linuxkernel::KindAt(entry->kind);
        if (kind.otherEnds != nullptr) {
            kind.otherEnds(&query);
        }
        // The kernel reported the other end gone: no holder, no address, and
        // no unreadable process that could hide one.
        if ((entry->type & MACH_PORT_TYPE_DEAD_NAME) != 0) {
            query.ends.clear();
            query.hasRemote = false;
            query.remote.clear();
            query.unreadable = 0;
        }
        SortEnds(&query.ends);
        return HandOut(query, endpoints);
    } catch (const std::bad_alloc &) {
        linuxkernel::ForgetLookups(endpointScan);
        linuxkernel::ForgetCaches(right);
        return KERN_RESOURCE_SHORTAGE;
    }
}

kern_return_t CloseEndpointScan(mach_port_t scan) {
    return linuxkernel::CloseScan(scan) ? KERN_SUCCESS : KERN_INVALID_NAME;
}
