// The endpoint query of -e on Darwin: for a send or send-once right, the
// task that holds the receive right of the same port; for a receive right,
// the tasks that hold send rights; for a port of the kernel, its object type.
#include "kernel/darwin/endpoint_scan.h"
#include "kernel/kernel.h"
#include "support/assertion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using darwinkernel::DarwinScan;
using darwinkernel::ScannedName;

namespace {

// The handle given out for a scan is a number looked up in this list, not a port right, so it must
// go to CloseEndpointScan and not to mach_port_deallocate.
struct Registry {
    DarwinScan *open = nullptr; // the open scans, newest first
    mach_port_t nextName = 0x4003;
};

// The list has no lock; scans are to be opened, used and closed by one thread at a time.
Registry &Scans() {
    static Registry registry;
    return registry;
}

DarwinScan *FindScan(mach_port_t name) {
    for (DarwinScan *scan = Scans().open; scan != nullptr; scan = scan->next) {
        if (scan->name == name) {
            return scan;
        }
    }
    return nullptr;
}

constexpr mach_port_type_t kSendRights = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_SEND_ONCE;

void Release(const void *array, vm_size_t bytes) {
    if (array != nullptr) {
        kern_return_t junk =
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), bytes);
        PS_ASSERT(junk == KERN_SUCCESS);
    }
}

// The row's type and port: from the scan when it saw the task, else asked
// of the task now (a process started after the scan).
bool FindRow(const DarwinScan &scan, mach_port_t task, pid_t pid, mach_port_name_t name,
             ScannedName *row) {
    // A hit gives the type and object as they were at the scan, which keeps the row consistent
    // with the ends found in the same snapshot.
    const ScannedName *scanned = darwinkernel::FindScannedName(scan, pid, name);
    if (scanned != nullptr) {
        *row = *scanned;
        return true;
    }
    // Port sets and dead names also come this way, since the scan does not store them.
    darwinkernel::SpaceInfo info{};
    bool found = false;
    if (darwinkernel::TakeSpaceInfo(task, &info) == KERN_SUCCESS) {
        for (mach_msg_type_number_t i = 0; i < info.tableCount && !found; i++) {
            if (info.table[i].iin_name == name) {
                *row = ScannedName{pid, name, info.table[i].iin_type, info.table[i].iin_object, {}};
                found = true;
            }
        }
    }
    darwinkernel::ReleaseSpaceInfo(info);
    return found;
}

// What the name denotes, into text (NUL-terminated); its length.
size_t Identity(mach_port_t task, const ScannedName &row, bool *kernelObject, char *text,
                size_t size) {
    *kernelObject = false;
    natural_t objectType = 0;
    mach_vm_address_t objectAddress = 0;
    // Only a send right can name a kernel port: the kernel holds its receive right.
    if ((row.type & kSendRights) != 0 &&
        mach_port_kobject(task, row.name, &objectType, &objectAddress) == KERN_SUCCESS &&
        objectType != 0) {
        *kernelObject = true;
        const char *objectName = darwinkernel::KernelObjectName(objectType);
        if (objectName != nullptr) {
            return static_cast<size_t>(snprintf(text, size, "kernel %s", objectName));
        }
        // A number without a name is still shown, for example "kernel object 38".
        return static_cast<size_t>(snprintf(text, size, "kernel object %u", objectType));
    }
    const char *word = "port";
    // A name with none of these rights, sets or dead-name bits keeps the word "port".
    if ((row.type & MACH_PORT_TYPE_PORT_SET) != 0) {
        word = "port set";
    } else if ((row.type & (kSendRights | MACH_PORT_TYPE_RECEIVE)) == 0 &&
               (row.type & MACH_PORT_TYPE_DEAD_NAME) != 0) {
        word = "dead name";
    }
    return static_cast<size_t>(snprintf(text, size, "%s", word));
}

// The rights another name of the same port must carry to be an end.
mach_port_type_t WantedRights(mach_port_type_t type) {
    // The two tests add up: a name with only a send right looks for the receiver, a receive right
    // looks for senders, and a name with both looks for either. Port sets and dead names give 0,
    // which means no ends are sought.
    mach_port_type_t wanted = 0;
    if ((type & kSendRights) != 0) {
        wanted |= MACH_PORT_TYPE_RECEIVE;
    }
    if ((type & MACH_PORT_TYPE_RECEIVE) != 0) {
        wanted |= kSendRights;
    }
    return wanted;
}

// Only the row itself is excluded, by pid and name together, so another name for the port in the
// same task still counts as an end.
bool IsEnd(const ScannedName &candidate, const ScannedName &row, mach_port_type_t wanted) {
    return candidate.object == row.object && (candidate.type & wanted) != 0 &&
           !(candidate.pid == row.pid && candidate.name == row.name);
}

// Uses vm_allocate because the caller of GetPortEndpoints releases the arrays with vm_deallocate.
// On failure *array is left as it was, so a null stays null.
kern_return_t Allocate(size_t bytes, void **array) {
    vm_address_t address = 0;
    kern_return_t err = vm_allocate(mach_task_self(), &address, bytes, VM_FLAGS_ANYWHERE);
    if (err == KERN_SUCCESS) {
        *array = reinterpret_cast<void *>(address);
    }
    return err;
}

} // namespace

kern_return_t OpenEndpointScan(mach_port_t *scan) {
    if (scan == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    // ScanAllTasks needs a zeroed scan: Append takes capacity 0 as "no array yet", and the
    // unreadable count starts from 0.
    auto *created = static_cast<DarwinScan *>(calloc(1, sizeof(DarwinScan)));
    if (created == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    kern_return_t err = darwinkernel::ScanAllTasks(created);
    if (err != KERN_SUCCESS) {
        free(created);
        return err;
    }
    Registry &registry = Scans();
    // Names run 0x4003, 0x4103, 0x4203 and are not handed out again after a close, so a stale one
    // is not mistaken for a newer scan.
    created->name = registry.nextName;
    registry.nextName += 0x100;
    created->next = registry.open;
    registry.open = created;
    *scan = created->name;
    return KERN_SUCCESS;
}

kern_return_t GetPortEndpoints(mach_port_t scan, mach_port_t task, pid_t pid, mach_port_name_t name,
                               struct PortEndpoints *endpoints) {
    if (endpoints == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    // Cleared before the first lookup, so the later error returns leave every pointer null; remote
    // is not set below and stays null.
    memset(endpoints, 0, sizeof *endpoints);
    DarwinScan *darwinScan = FindScan(scan);
    if (darwinScan == nullptr) {
        return KERN_INVALID_NAME;
    }
    ScannedName row{};
    if (!FindRow(*darwinScan, task, pid, name, &row)) {
        return KERN_INVALID_NAME;
    }
    bool kernelObject = false;
    // Must hold the longest identity with its NUL, because snprintf returns the length it wanted
    // to write and that length is copied below. "kernel processor-set-name" takes 25 characters.
    char identity[64];
    size_t identityLength = Identity(task, row, &kernelObject, identity, sizeof identity);
    // A kernel port's receiver is no task, so there are no ends to look for.
    mach_port_type_t wanted = kernelObject ? 0 : WantedRights(row.type);
    size_t first = darwinkernel::FirstOfObject(*darwinScan, row.object);
    size_t endsCount = 0;
    // Entries of one object stand together, so the walk ends at the first other object. If pid 10
    // holds a send right and pid 20 the receive right, pid 10's row counts pid 20 and pid 20's row
    // counts pid 10.
    for (size_t i = first;
         wanted != 0 && i < darwinScan->count && darwinScan->names[i].object == row.object; i++) {
        endsCount += IsEnd(darwinScan->names[i], row, wanted) ? 1 : 0;
    }
    void *identityCopy = nullptr;
    void *endsCopy = nullptr;
    kern_return_t err = Allocate(identityLength, &identityCopy);
    if (err == KERN_SUCCESS && endsCount > 0) {
        err = Allocate(endsCount * sizeof(PortEnd), &endsCopy);
    }
    if (err != KERN_SUCCESS) {
        // The ends array is allocated last, so on an error the identity is all there can be to
        // release.
        Release(identityCopy, identityLength);
        return err;
    }
    memcpy(identityCopy, identity, identityLength);
    // The scan is sorted by port, then pid, then name: the ends come in order.
    auto *ends = static_cast<PortEnd *>(endsCopy);
    size_t filled = 0;
    // Needs no bound on i: the same test over the unchanged array meets exactly endsCount matches.
    // With none, the loop does not run and the null ends is not touched.
    for (size_t i = first; filled < endsCount; i++) {
        const ScannedName &candidate = darwinScan->names[i];
        if (IsEnd(candidate, row, wanted)) {
            PortEnd &end = ends[filled++];
            memset(&end, 0, sizeof end);
            end.pid = candidate.pid;
            end.name = candidate.name;
            memcpy(end.command, candidate.command, sizeof end.command);
        }
    }
    endpoints->identity = static_cast<char *>(identityCopy);
    endpoints->identityLength = static_cast<mach_msg_type_number_t>(identityLength);
    endpoints->ends = ends;
    endpoints->endsCount = static_cast<mach_msg_type_number_t>(endsCount);
    // Unread tasks matter only where an end could be hiding among them, so a row that seeks no
    // ends reports 0.
    endpoints->unreadable = wanted != 0 ? darwinScan->unreadable : 0;
    return KERN_SUCCESS;
}

kern_return_t CloseEndpointScan(mach_port_t scan) {
    // Walks the links rather than the scans, so the newest scan and one further down are unhooked
    // by the same assignment.
    for (DarwinScan **link = &Scans().open; *link != nullptr; link = &(*link)->next) {
        if ((*link)->name == scan) {
            DarwinScan *closed = *link;
            *link = closed->next;
            darwinkernel::FreeScanNames(closed);
            free(closed);
            return KERN_SUCCESS;
        }
    }
    return KERN_INVALID_NAME;
}
