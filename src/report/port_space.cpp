#include "report/port_list.h"
#include "report/report.h"

#include <cstdio>

namespace {

// What "%8s " writes for "" (a right the name lacks) and for "???" (a count
// that failed), and the DNR cell's two texts: written as those bytes, so
// that a row of a large table costs two formatted writes, not seven.
constexpr char kBlankCell[] = "         ";
constexpr char kFailedCell[] = "     ??? ";

void WriteText(const char *text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void PrintRow(mach_port_t taskSendRight, pid_t pid, mach_port_name_t name, mach_port_type_t type,
              bool verbose, mach_port_t endpointScan) {
    printf("%#8x ", name);
    for (mach_port_right_t right = MACH_PORT_RIGHT_SEND; right <= MACH_PORT_RIGHT_DEAD_NAME;
         right++) {
        if ((type & MACH_PORT_TYPE(right)) == 0) {
            WriteText(kBlankCell, sizeof kBlankCell - 1);
            continue;
        }
        mach_port_urefs_t refCount = 0;
        // A name that changed since the list shows as "???"; it is the cell's
        // failure, not the report's, wherever in the table it falls.
        kern_return_t lookupErr = mach_port_get_refs(taskSendRight, name, right, &refCount);
        if (lookupErr == KERN_SUCCESS) {
            printf("%8d ", static_cast<int>(refCount));
        } else {
            WriteText(kFailedCell, sizeof kFailedCell - 1);
        }
    }
    WriteText((type & MACH_PORT_TYPE_DNREQUEST) != 0 ? "yes " : "    ", 4);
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
        for (unsigned int i = 0; i < list.rightNamesCount; i++) {
            PrintRow(list.taskSendRight, pid, list.rightNames[i], list.rightTypes[i], verbose,
                     endpointScan);
        }
    }
    ClosePortList(&list);
    return err;
}

kern_return_t PrintProcessPortSpace(pid_t pid, bool verbose) {
    bool attached = false;
    return PrintPortSpaceTable(pid, verbose, MACH_PORT_NULL, &attached);
}
