/*
 * Attaches to a process, fetches its port names with their types, and gives everything back
 * afterwards. OpenPortList skips the remaining steps once one fails and leaves in the PortList
 * what it had got by then. ClosePortList tests each field before releasing it, so the same call
 * serves after success and after failure.
 */
#include "report/port_list.h"

#include "report/report.h"
#include "support/assertion.h"
#include "support/program_name.h"

#include <cstdio>

void PrintShortage(pid_t pid) {
    fprintf(stderr, "%s: Out of memory or file descriptors reading process %lld.\n", gProgramName,
            static_cast<long long>(pid));
}

kern_return_t OpenPortList(pid_t pid, PortList *list) {
    kern_return_t err;

    err = task_for_pid(mach_task_self(), pid, &list->taskSendRight);
    if (err == KERN_RESOURCE_SHORTAGE) {
        // The tool's own shortage, not a refusal by the target.
        PrintShortage(pid);
    } else if (err != KERN_SUCCESS) {
        fprintf(stderr, "%s: Could not attach to process %lld (%#08x).\n", gProgramName,
                static_cast<long long>(pid), static_cast<unsigned int>(err));
    }
    if (err == KERN_SUCCESS) {
        err = mach_port_names(list->taskSendRight, &list->rightNames, &list->rightNamesCount,
                              &list->rightTypes, &list->rightTypesCount);
        // Other errors of the listing print nothing here; the caller learns of them from the
        // returned code.
        if (err == KERN_RESOURCE_SHORTAGE) {
            PrintShortage(pid);
        }
    }
    // Callers walk both arrays with one index, bounded by the count of names, so unequal counts
    // must not pass as success.
    if (err == KERN_SUCCESS && list->rightNamesCount != list->rightTypesCount) {
        fprintf(stderr, "%s: Count mismatch (%u/%u)\n", gProgramName, list->rightNamesCount,
                list->rightTypesCount);
        err = KERN_FAILURE;
    }
    return err;
}

void ClosePortList(PortList *list) {
    kern_return_t junk;

    if (list->rightNames != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(list->rightNames),
                             list->rightNamesCount * sizeof(*list->rightNames));
        PS_ASSERT(junk == KERN_SUCCESS);
        // Cleared so that a second call finds nothing to release.
        list->rightNames = nullptr;
    }
    if (list->rightTypes != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(list->rightTypes),
                             list->rightTypesCount * sizeof(*list->rightTypes));
        PS_ASSERT(junk == KERN_SUCCESS);
        list->rightTypes = nullptr;
    }
    if (list->taskSendRight != MACH_PORT_NULL) {
        junk = mach_port_deallocate(mach_task_self(), list->taskSendRight);
        PS_ASSERT(junk == KERN_SUCCESS);
        list->taskSendRight = MACH_PORT_NULL;
    }
}
