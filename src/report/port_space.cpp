#include "report/port_list.h"
#include "report/report.h"
#include "report/table_cells.h"

#include <cstdio>
#include <cstring>

namespace {

// What "%8s " writes for "" (a right the name lacks) and for "???" (a count
// that failed), and the DNR cell's two texts.
constexpr char kBlankCell[] = "         ";
constexpr char kFailedCell[] = "     ??? ";

char *AppendBytes(char *at, const char *text, size_t length) {
    memcpy(at, text, length);
    return at + length;
}

// The row; false when a cell or its ends were lost to a shortage of memory or
// descriptors, so that the table cannot pass for complete.
bool PrintRow(mach_port_t taskSendRight, pid_t pid, mach_port_name_t name, mach_port_type_t type,
              bool verbose, mach_port_t endpointScan) {
    bool complete = true;
    // The base row's cells go out in one write: printf and the writes of
    // single cells were half of the plain report's instructions.
    char row[kTableCellMax * (1 + MACH_PORT_RIGHT_DEAD_NAME + 1) + 4];
    char *at = AppendNameCell(row, name);
    for (mach_port_right_t right = MACH_PORT_RIGHT_SEND; right <= MACH_PORT_RIGHT_DEAD_NAME;
         right++) {
        if ((type & MACH_PORT_TYPE(right)) == 0) {
            at = AppendBytes(at, kBlankCell, sizeof kBlankCell - 1);
            continue;
        }
        mach_port_urefs_t refCount = 0;
        // A name that changed since the list shows as "???"; it is the cell's
        // failure, not the report's, wherever in the table it falls.
        kern_return_t lookupErr = mach_port_get_refs(taskSendRight, name, right, &refCount);
        complete = complete && lookupErr != KERN_RESOURCE_SHORTAGE;
        if (lookupErr == KERN_SUCCESS) {
            at = AppendCountCell(at, static_cast<int>(refCount));
        } else {
            at = AppendBytes(at, kFailedCell, sizeof kFailedCell - 1);
        }
    }
    at = AppendBytes(at, (type & MACH_PORT_TYPE_DNREQUEST) != 0 ? "yes " : "    ", 4);
    fwrite(row, 1, static_cast<size_t>(at - row), stdout);
    if (verbose) {
        kern_return_t wideErr = KERN_SUCCESS;
        if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
            wideErr = PrintPortSetMembers(taskSendRight, name);
        } else if ((type & MACH_PORT_TYPE_RECEIVE) != 0) {
            wideErr = PrintPortReceiveStatus(taskSendRight, name);
        }
        complete = complete && wideErr != KERN_RESOURCE_SHORTAGE;
    }
    kern_return_t endsErr = KERN_SUCCESS;
    if (endpointScan != MACH_PORT_NULL) {
        endsErr = PrintPortEndpoints(endpointScan, taskSendRight, pid, name);
    }
    putchar('\n');
    return complete && endsErr != KERN_RESOURCE_SHORTAGE;
}

} // namespace

kern_return_t PrintPortSpaceTable(pid_t pid, bool verbose, mach_port_t endpointScan,
                                  bool *attached) {
    kern_return_t err;
    PortList list{};

    err = OpenPortList(pid, &list);
    *attached = list.taskSendRight != MACH_PORT_NULL;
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
        bool complete = true;
        for (unsigned int i = 0; i < list.rightNamesCount; i++) {
            complete = PrintRow(list.taskSendRight, pid, list.rightNames[i], list.rightTypes[i],
                                verbose, endpointScan) &&
                       complete;
        }
        if (!complete) {
            PrintShortage(pid);
            err = KERN_RESOURCE_SHORTAGE;
        }
    }
    ClosePortList(&list);
    return err;
}

kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose) {
    bool attached = false;
    return PrintPortSpaceTable(pid, verbose, MACH_PORT_NULL, &attached);
}
