#include "report/report.h"
#include "support/assertion.h"

#include <cstdio>

kern_return_t GetPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                   mach_port_status_t *status) {
    kern_return_t err;
    mach_msg_type_number_t statusCount = MACH_PORT_RECEIVE_STATUS_COUNT;

    err = mach_port_get_attributes(taskSendRight, receiveRight, MACH_PORT_RECEIVE_STATUS,
                                   reinterpret_cast<mach_port_info_t>(status), &statusCount);
    PS_ASSERT((err != KERN_SUCCESS) || (statusCount == MACH_PORT_RECEIVE_STATUS_COUNT));
    return err;
}

kern_return_t GetPortStatusCells(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                 mach_port_status_t *status, natural_t *unknown) {
    kern_return_t err = GetPortReceiveStatus(taskSendRight, receiveRight, status);
    if (err == KERN_SUCCESS) {
        err = GetPortStatusUnknown(taskSendRight, receiveRight, unknown);
    }
    return err;
}

kern_return_t PrintPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight) {
    mach_port_status_t status{};
    natural_t unknown = 0;

    kern_return_t err = GetPortStatusCells(taskSendRight, receiveRight, &status, &unknown);
    if (err == KERN_SUCCESS) {
        // mps_flags has no column: a kernel that sets bits there gets the same row.
        printf("%c%c%c ", status.mps_nsrequest != 0 ? 'N' : '-',
               status.mps_pdrequest != 0 ? 'P' : '-', status.mps_srights != 0 ? 'S' : '-');
        if (unknown == 0) {
            printf("%8u %8u %8u %8u %8u %8u", status.mps_seqno, status.mps_mscount,
                   status.mps_qlimit, status.mps_msgcount, status.mps_sorights, status.mps_pset);
            return err;
        }
        // A field the kernel gave no number for is "???" alone; the others stay.
        const natural_t values[] = {status.mps_seqno,    status.mps_mscount,  status.mps_qlimit,
                                    status.mps_msgcount, status.mps_sorights, status.mps_pset};
        const natural_t bits[] = {PORT_STATUS_UNKNOWN_SEQNO,    PORT_STATUS_UNKNOWN_MSCOUNT,
                                  PORT_STATUS_UNKNOWN_QLIMIT,   PORT_STATUS_UNKNOWN_MSGCOUNT,
                                  PORT_STATUS_UNKNOWN_SORIGHTS, PORT_STATUS_UNKNOWN_PSET};
        for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
            const char *gap = i == 0 ? "" : " ";
            if ((unknown & bits[i]) != 0) {
                printf("%s%8s", gap, "???");
            } else {
                printf("%s%8u", gap, values[i]);
            }
        }
    } else {
        printf("??? %8s %8s %8s %8s %8s %8s", "???", "???", "???", "???", "???", "???");
    }
    return err;
}
