#include "frontend/program_name.h"
#include "report/report.h"
#include "support/assertion.h"

#include <cstdio>

namespace {

void PrintRow(mach_port_t taskSendRight, pid_t pid, mach_port_name_t name, mach_port_type_t type,
              bool verbose, mach_port_t endpointScan) {
    printf("%#8x ", name);
    for (mach_port_right_t right = MACH_PORT_RIGHT_SEND; right <= MACH_PORT_RIGHT_DEAD_NAME;
         right++) {
        if ((type & MACH_PORT_TYPE(right)) == 0) {
            printf("%8s ", "");
            continue;
        }
        mach_port_urefs_t refCount = 0;
        // A name that changed since the list shows as "???"; it is the cell's
        // failure, not the report's, wherever in the table it falls.
        kern_return_t lookupErr = mach_port_get_refs(taskSendRight, name, right, &refCount);
        if (lookupErr == KERN_SUCCESS) {
            printf("%8d ", static_cast<int>(refCount));
        } else {
            printf("%8s ", "???");
        }
    }
    printf("%s", (type & MACH_PORT_TYPE_DNREQUEST) != 0 ? "yes " : "    ");
    if (verbose) {
        if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
            PrintPortSetMembers(taskSendRight, name);
        } else if ((type & MACH_PORT_TYPE_RECEIVE) != 0) {
            PrintPortReceiveStatus(taskSendRight, name);
        }
    }
    if (endpointScan != MACH_PORT_NULL) {
        PrintPortEndpoints(endpointScan, taskSendRight, pid, name);
    }
    printf("\n");
}

} // namespace

kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose) {
    return PrintProcessPortSpaceWithEnds(pid, verbose, MACH_PORT_NULL);
}

kern_return_t PrintProcessPortSpaceWithEnds(pid_t pid, bool verbose, mach_port_t endpointScan) {
    kern_return_t err;
    kern_return_t junk;
    mach_port_t taskSendRight = MACH_PORT_NULL;
    mach_port_name_array_t rightNames = nullptr;
    mach_msg_type_number_t rightNamesCount = 0;
    mach_port_type_array_t rightTypes = nullptr;
    mach_msg_type_number_t rightTypesCount = 0;

    err = task_for_pid(mach_task_self(), pid, &taskSendRight);
    if (err != KERN_SUCCESS) {
        fprintf(stderr, "%s: Could not attach to process %lld (%#08x).\n", gProgramName,
                static_cast<long long>(pid), static_cast<unsigned int>(err));
    }
    if (err == KERN_SUCCESS) {
        err = mach_port_names(taskSendRight, &rightNames, &rightNamesCount, &rightTypes,
                              &rightTypesCount);
    }
    if (err == KERN_SUCCESS && rightNamesCount != rightTypesCount) {
        fprintf(stderr, "%s: Count mismatch (%u/%u)\n", gProgramName, rightNamesCount,
                rightTypesCount);
        err = KERN_FAILURE;
    }
    if (err == KERN_SUCCESS) {
        printf("    Name     Send  Receive SendOnce  PortSet DeadName DNR");
        if (verbose) {
            printf(" flg    seqno  mscount   qlimit msgcount sorights     pset");
        }
        printf("\n");
        printf("    ----     ----  ------- --------  ------- -------- ---");
        if (verbose) {
            printf(" ---    -----  -------   ------ -------- --------     ----");
        }
        printf("\n");
        for (unsigned int i = 0; i < rightNamesCount; i++) {
            PrintRow(taskSendRight, pid, rightNames[i], rightTypes[i], verbose, endpointScan);
        }
    }

    if (rightNames != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(rightNames),
                             rightNamesCount * sizeof(*rightNames));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (rightTypes != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(rightTypes),
                             rightTypesCount * sizeof(*rightTypes));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    if (taskSendRight != MACH_PORT_NULL) {
        junk = mach_port_deallocate(mach_task_self(), taskSendRight);
        PS_ASSERT(junk == KERN_SUCCESS);
    }
    return err;
}
