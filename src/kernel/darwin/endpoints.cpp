// The endpoint query of -e on Darwin: for a send or send-once right, the
// task that holds the receive right of the same port; for a receive right,
// the tasks that hold send rights; for a port of the kernel, its object type.
#include "kernel/darwin/endpoint_scan.h"
#include "kernel/kernel.h"
#include "support/assertion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

using darwinkernel::DarwinScan;
using darwinkernel::ScannedName;

namespace {

struct Registry {
    std::vector<std::unique_ptr<DarwinScan>> scans;
    mach_port_t nextName = 0x4003;
};

Registry &Scans() {
    static Registry registry;
    return registry;
}

DarwinScan *FindScan(mach_port_t name) {
    for (const auto &scan : Scans().scans) {
        if (scan->name == name) {
            return scan.get();
        }
    }
    return nullptr;
}

constexpr mach_port_type_t kSendRights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_SEND_ONCE;

// The row's entry: from the scan when it saw the task, else asked now.
bool FindRow(const DarwinScan &scan, mach_port_t task, pid_t pid, mach_port_name_t name,
             ScannedName *row) {
    for (const ScannedName &scanned : scan.names) {
        if (scanned.pid == pid && scanned.name == name) {
            *row = scanned;
            return true;
        }
    }
    ipc_info_space_t space{};
    ipc_info_name_array_t table = nullptr;
    mach_msg_type_number_t tableCount = 0;
    ipc_info_tree_name_array_t tree = nullptr;
    mach_msg_type_number_t treeCount = 0;
    bool found = false;
    if (mach_port_space_info(task, &space, &table, &tableCount, &tree, &treeCount) ==
        KERN_SUCCESS) {
        for (mach_msg_type_number_t i = 0; i < tableCount && !found; i++) {
            if (table[i].iin_name == name) {
                *row = ScannedName{pid, name, table[i].iin_type, table[i].iin_object, {}};
                found = true;
            }
        }
    }
    kern_return_t junk;
    if (table != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(table),
                             tableCount * sizeof(*table));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (tree != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(tree),
                             treeCount * sizeof(*tree));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    return found;
}

std::string Identity(mach_port_type_t type) {
    if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
        return "port set";
    }
    if ((type & (kSendRights | MACH_PORT_TYPE_RECEIVE)) == 0) {
        return (type & MACH_PORT_TYPE_DEAD_NAME) != 0 ? "dead name" : "port";
    }
    return "port";
}

// A copy in memory that the caller releases with vm_deallocate; *array stays
// null for no bytes.
kern_return_t CopyOut(const void *bytes, size_t length, void **array) {
    if (length == 0) {
        return KERN_SUCCESS;
    }
    vm_address_t address = 0;
    kern_return_t err = vm_allocate(mach_task_self(), &address, length, VM_FLAGS_ANYWHERE);
    if (err != KERN_SUCCESS) {
        return err;
    }
    memcpy(reinterpret_cast<void *>(address), bytes, length);
    *array = reinterpret_cast<void *>(address);
    return KERN_SUCCESS;
}

void ReleaseIfCopied(void *array, size_t length) {
    if (array != nullptr) {
        kern_return_t junk =
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), length);
        PS_ASSERT(junk == KERN_SUCCESS);
    }
}

} // namespace

kern_return_t OpenEndpointScan(mach_port_t *scan) {
    if (scan == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    Registry &registry = Scans();
    auto created = std::unique_ptr<DarwinScan>(new (std::nothrow) DarwinScan);
    if (created == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    kern_return_t err = darwinkernel::ScanAllTasks(created.get());
    if (err != KERN_SUCCESS) {
        return err;
    }
    try {
        created->name = registry.nextName;
        registry.nextName += 0x100;
        registry.scans.push_back(std::move(created));
    } catch (const std::bad_alloc &) {
        return KERN_RESOURCE_SHORTAGE;
    }
    *scan = registry.scans.back()->name;
    return KERN_SUCCESS;
}

kern_return_t GetPortEndpoints(mach_port_t scan, mach_port_t task, pid_t pid, mach_port_name_t name,
                               struct PortEndpoints *endpoints) {
    if (endpoints == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    *endpoints = PortEndpoints{};
    DarwinScan *darwinScan = FindScan(scan);
    if (darwinScan == nullptr) {
        return KERN_INVALID_NAME;
    }
    ScannedName row{};
    if (!FindRow(*darwinScan, task, pid, name, &row)) {
        return KERN_INVALID_NAME;
    }
    std::string identity = Identity(row.type);
    std::vector<PortEnd> ends;
    natural_t unreadable = 0;
    natural_t objectType = 0;
    mach_vm_address_t objectAddress = 0;
    bool kernelObject = (row.type & kSendRights) != 0 &&
                        mach_port_kobject(task, name, &objectType, &objectAddress) ==
                            KERN_SUCCESS &&
                        objectType != 0;
    try {
        if (kernelObject) {
            // The kernel holds its receive right: no task is the other end.
            const char *objectName = darwinkernel::KernelObjectName(objectType);
            identity = objectName != nullptr ? std::string("kernel ") + objectName
                                             : "kernel object " + std::to_string(objectType);
        } else if ((row.type & (kSendRights | MACH_PORT_TYPE_RECEIVE)) != 0) {
            mach_port_type_t wanted = 0;
            if ((row.type & kSendRights) != 0) {
                wanted |= MACH_PORT_TYPE_RECEIVE;
            }
            if ((row.type & MACH_PORT_TYPE_RECEIVE) != 0) {
                wanted |= kSendRights;
            }
            auto first = std::lower_bound(
                darwinScan->names.begin(), darwinScan->names.end(), row.object,
                [](const ScannedName &scanned, natural_t object) { return scanned.object < object; });
            for (auto it = first; it != darwinScan->names.end() && it->object == row.object; ++it) {
                if ((it->pid == pid && it->name == name) || (it->type & wanted) == 0) {
                    continue;
                }
                PortEnd end{};
                end.pid = it->pid;
                end.name = it->name;
                memcpy(end.command, it->command, sizeof end.command);
                ends.push_back(end); // in (pid, name) order: the scan is sorted so
            }
            unreadable = darwinScan->unreadable;
        }
    } catch (const std::bad_alloc &) {
        return KERN_RESOURCE_SHORTAGE;
    }
    void *identityCopy = nullptr;
    void *endsCopy = nullptr;
    size_t endsBytes = ends.size() * sizeof(PortEnd);
    kern_return_t err = CopyOut(identity.data(), identity.size(), &identityCopy);
    if (err == KERN_SUCCESS) {
        err = CopyOut(ends.data(), endsBytes, &endsCopy);
    }
    if (err != KERN_SUCCESS) {
        ReleaseIfCopied(identityCopy, identity.size());
        return err;
    }
    endpoints->identity = static_cast<char *>(identityCopy);
    endpoints->identityLength = static_cast<mach_msg_type_number_t>(identity.size());
    endpoints->ends = static_cast<PortEnd *>(endsCopy);
    endpoints->endsCount = static_cast<mach_msg_type_number_t>(ends.size());
    endpoints->unreadable = unreadable;
    return KERN_SUCCESS;
}

kern_return_t CloseEndpointScan(mach_port_t scan) {
    auto &scans = Scans().scans;
    for (auto it = scans.begin(); it != scans.end(); ++it) {
        if ((*it)->name == scan) {
            scans.erase(it);
            return KERN_SUCCESS;
        }
    }
    return KERN_INVALID_NAME;
}
