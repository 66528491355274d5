// Reading one process for -m: the queries of the table and of -e, each
// value added to its command's group only when the kernel gave it.
#include "report/metrics.h"
#include "report/port_list.h"
#include "report/report.h"

#include <cstdlib>
#include <cstring>

namespace {

// The length of a process table command name: at most MAXCOMLEN bytes.
size_t CommandLength(const char *command) {
    size_t length = 0;
    while (length < MAXCOMLEN && command[length] != '\0') {
        length++;
    }
    return length;
}

// The group of command, made (zeroed, in sorted place) when it is new;
// nullptr when no memory is left for it.
MetricsGroup *GroupOf(MetricsReport *report, const char *command) {
    char key[MAXCOMLEN + 1] = {};
    memcpy(key, command, CommandLength(command));
    size_t low = 0;
    size_t high = report->groupCount;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = strcmp(report->groups[middle]->command, key);
        if (order == 0) {
            return report->groups[middle];
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (report->groupCount == report->groupCapacity) {
        size_t capacity = report->groupCapacity != 0 ? 2 * report->groupCapacity : 16;
        void *grown = realloc(report->groups, capacity * sizeof(MetricsGroup *));
        if (grown == nullptr) {
            return nullptr;
        }
        report->groups = static_cast<MetricsGroup **>(grown);
        report->groupCapacity = capacity;
    }
    auto *group = static_cast<MetricsGroup *>(calloc(1, sizeof(MetricsGroup)));
    if (group == nullptr) {
        return nullptr;
    }
    memcpy(group->command, key, sizeof key);
    memmove(&report->groups[low + 1], &report->groups[low],
            (report->groupCount - low) * sizeof(MetricsGroup *));
    report->groups[low] = group;
    report->groupCount++;
    return group;
}

void Add(MetricsSum *sum, uint64_t value) {
    sum->value += value;
    sum->known++;
}

// What the name denotes, as -e would name it.
MetricsClass ClassOf(mach_port_t endpointScan, mach_port_t taskSendRight, pid_t pid,
                     mach_port_name_t name) {
    PortEndpoints endpoints{};
    if (GetPortEndpoints(endpointScan, taskSendRight, pid, name, &endpoints) != KERN_SUCCESS) {
        return {kKindUnknown, kUnitNone};
    }
    MetricsClass found = ClassifyIdentity(endpoints.identity, endpoints.identityLength);
    ReleasePortEndpoints(&endpoints);
    return found;
}

void AddRights(const PortList &list, mach_port_name_t name, mach_port_type_t type, MetricsKind kind,
               MetricsGroup *group) {
    for (mach_port_right_t right = MACH_PORT_RIGHT_SEND; right <= MACH_PORT_RIGHT_DEAD_NAME;
         right++) {
        if ((type & MACH_PORT_TYPE(right)) == 0) {
            continue;
        }
        mach_port_urefs_t refCount = 0;
        if (mach_port_get_refs(list.taskSendRight, name, right, &refCount) == KERN_SUCCESS) {
            Add(&group->rights[right], refCount);
        } else {
            group->rights[right].unknown++;
            group->unknown[kind][kFieldRefs]++;
        }
    }
}

void AddMembers(const PortList &list, mach_port_name_t name, MetricsKind kind,
                MetricsGroup *group) {
    mach_port_name_array_t memberNames = nullptr;
    mach_msg_type_number_t memberNamesCount = 0;
    kern_return_t err =
        mach_port_get_set_status(list.taskSendRight, name, &memberNames, &memberNamesCount);
    if (err == KERN_SUCCESS) {
        Add(&group->portSetMembers, memberNamesCount);
    } else {
        group->portSetMembers.unknown++;
        group->unknown[kind][kFieldMembers]++;
    }
    ReleasePortSetMembers(memberNames, memberNamesCount);
}

void AddQueue(const PortList &list, mach_port_name_t name, MetricsClass found,
              MetricsGroup *group) {
    if (found.kind == kKindUnknown) {
        // A count whose unit is not known is not added to any sum.
        group->unknown[found.kind][kFieldQueue]++;
        return;
    }
    if (found.unit == kUnitNone) {
        return;
    }
    mach_port_status_t status{};
    kern_return_t err = GetPortReceiveStatus(list.taskSendRight, name, &status);
    MetricsSum *sum = &group->queues[found.kind][found.unit];
    if (QueueCountKnown(err, &status)) {
        Add(sum, status.mps_msgcount);
    } else {
        sum->unknown++;
        group->unknown[found.kind][kFieldQueue]++;
    }
}

void AddName(const PortList &list, mach_port_t endpointScan, pid_t pid, mach_port_name_t name,
             mach_port_type_t type, MetricsGroup *group) {
    MetricsClass found = ClassOf(endpointScan, list.taskSendRight, pid, name);
    group->names++;
    group->namesByKind[found.kind]++;
    if (found.kind == kKindUnknown) {
        group->unknown[found.kind][kFieldKind]++;
    }
    AddRights(list, name, type, found.kind, group);
    if ((type & MACH_PORT_TYPE_DEAD_NAME) != 0) {
        group->deadNames++;
    }
    if ((type & MACH_PORT_TYPE_DNREQUEST) != 0) {
        group->deadNameRequests++;
    }
    if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
        group->portSets++;
        AddMembers(list, name, found.kind, group);
    } else if ((type & MACH_PORT_TYPE_RECEIVE) != 0) {
        AddQueue(list, name, found, group);
    }
}

} // namespace

// The one place that decides whether msgcount is known: a per-field mark
// of the receive status would be tested here.
bool QueueCountKnown(kern_return_t statusErr, const mach_port_status_t *status) {
    (void)status;
    return statusErr == KERN_SUCCESS;
}

kern_return_t CollectProcessMetrics(mach_port_t endpointScan, pid_t pid, const char *command,
                                    MetricsReport *report, bool *attached) {
    PortList list{};
    kern_return_t err = OpenPortList(pid, &list);
    *attached = list.taskSendRight != MACH_PORT_NULL;
    // A process without names adds no group: kernel threads and the like
    // would otherwise each make series of their own.
    MetricsGroup *group = nullptr;
    if (err == KERN_SUCCESS && list.rightNamesCount != 0) {
        group = GroupOf(report, command);
        if (group == nullptr) {
            err = KERN_RESOURCE_SHORTAGE;
        }
    }
    if (group != nullptr) {
        group->processes++;
        for (mach_msg_type_number_t i = 0; i < list.rightNamesCount; i++) {
            AddName(list, endpointScan, pid, list.rightNames[i], list.rightTypes[i], group);
        }
    }
    if (err == KERN_SUCCESS) {
        report->readProcesses++;
    } else {
        report->unreadableProcesses++;
    }
    ClosePortList(&list);
    return err;
}

void ReleaseMetrics(MetricsReport *report) {
    for (size_t i = 0; i < report->groupCount; i++) {
        free(report->groups[i]);
    }
    free(report->groups);
    *report = MetricsReport{};
}
