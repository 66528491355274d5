/*
 * Fetches a receive right's status from the kernel and writes it as the wide columns of a table
 * row. Printing asks for the cells, which takes the status record first and then the mask of
 * fields that have no number. The first query to fail ends that chain, and its error is returned
 * after placeholder cells are written. The caller ends the row.
 */
#include "report/report.h"
#include "report/table_cells.h"
#include "support/assertion.h"

#include <cstdio>
#include <string_view>

kern_return_t GetPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                   mach_port_status_t *status) {
    kern_return_t err;
    mach_msg_type_number_t statusCount = MACH_PORT_RECEIVE_STATUS_COUNT;

    err = mach_port_get_attributes(taskSendRight, receiveRight, MACH_PORT_RECEIVE_STATUS,
                                   reinterpret_cast<mach_port_info_t>(status), &statusCount);
    // The count goes in as the room in status and comes back as the amount filled, so it is
    // checked only on success.
    PS_ASSERT((err != KERN_SUCCESS) || (statusCount == MACH_PORT_RECEIVE_STATUS_COUNT));
    return err;
}

kern_return_t GetPortStatusCells(mach_port_t taskSendRight, mach_port_name_t receiveRight,
                                 mach_port_status_t *status, natural_t *unknown) {
    kern_return_t err = GetPortReceiveStatus(taskSendRight, receiveRight, status);
    if (err == KERN_SUCCESS) {
        // Asked only after the status succeeded; on an earlier failure *unknown keeps the caller's
        // value.
        err = GetPortStatusUnknown(taskSendRight, receiveRight, unknown);
    }
    return err;
}

kern_return_t PrintPortReceiveStatus(mach_port_t taskSendRight, mach_port_name_t receiveRight) {
    mach_port_status_t status{};
    natural_t unknown = 0;

    kern_return_t err = GetPortStatusCells(taskSendRight, receiveRight, &status, &unknown);
    if (err != KERN_SUCCESS) {
        // As wide as a row of short counters: 4 for the flags, then six cells of 8 and five
        // blanks, 57 in all.
        printf("??? %8s %8s %8s %8s %8s %8s", "???", "???", "???", "???", "???", "???");
        return err;
    }
    // The bytes of "%c%c%c " and six "%8u" (or "%8s" of "???" for a field the
    // kernel gave no number for) with a blank between two of them.
    char row[4 + 6 * 11];
    // Eight is a minimum width: 4294967295 takes ten characters. The worst row is 4 + 6 * 10 + 5 =
    // 69 bytes, which fits.
    char *at = row;
    // mps_flags has no column: a kernel that sets bits there gets the same row.
    *at++ = status.mps_nsrequest != 0 ? 'N' : '-';
    *at++ = status.mps_pdrequest != 0 ? 'P' : '-';
    *at++ = status.mps_srights != 0 ? 'S' : '-';
    *at++ = ' ';
    // In the order of the headings that PrintPortSpaceTable writes; bits below must keep the same
    // order, because one index serves both.
    const natural_t values[] = {status.mps_seqno,    status.mps_mscount,  status.mps_qlimit,
                                status.mps_msgcount, status.mps_sorights, status.mps_pset};
    const natural_t bits[] = {PORT_STATUS_UNKNOWN_SEQNO,    PORT_STATUS_UNKNOWN_MSCOUNT,
                              PORT_STATUS_UNKNOWN_QLIMIT,   PORT_STATUS_UNKNOWN_MSGCOUNT,
                              PORT_STATUS_UNKNOWN_SORIGHTS, PORT_STATUS_UNKNOWN_PSET};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
        if (i != 0) {
            *at++ = ' ';
        }
        if ((unknown & bits[i]) != 0) {
            constexpr char kUnknown[] = "     ???";
            for (char c : std::string_view(kUnknown, sizeof kUnknown - 1)) {
                *at++ = c;
            }
        } else {
            at = AppendCounter(at, values[i]);
        }
    }
    // The row has no terminating zero, so its length comes from at.
    fwrite(row, 1, static_cast<size_t>(at - row), stdout);
    return err;
}
