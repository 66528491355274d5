#include "report/report.h"
#include "report/table_cells.h"
#include "support/assertion.h"

#include <cstdio>
#include <cstring>

kern_return_t PrintPortSetMembers(mach_port_t taskSendRight, mach_port_name_t portSetName) {
    kern_return_t err;
    mach_port_name_array_t memberNames = nullptr;
    mach_msg_type_number_t memberNamesCount = 0;

    err = mach_port_get_set_status(taskSendRight, portSetName, &memberNames, &memberNamesCount);
    if (err == KERN_SUCCESS) {
        // Written as the bytes of "    ", "\n%*s    " and "%#8x " give, a
        // line of six members at a time: a set of thousands is thousands of
        // printf calls otherwise.
        char line[1 + 58 + 4 + 6 * kTableCellMax];
        char *at = line;
        at = static_cast<char *>(memset(at, ' ', 4)) + 4;
        for (mach_msg_type_number_t memberIndex = 0; memberIndex < memberNamesCount;
             memberIndex++) {
            if (memberIndex != 0 && memberIndex % 6 == 0) {
                fwrite(line, 1, static_cast<size_t>(at - line), stdout);
                // Further lines put their members under those of the first.
                at = line;
                *at++ = '\n';
                at = static_cast<char *>(memset(at, ' ', 58 + 4)) + 58 + 4;
            }
            at = AppendNameCell(at, memberNames[memberIndex]);
        }
        fwrite(line, 1, static_cast<size_t>(at - line), stdout);
    } else {
        printf("??? ");
    }
    ReleasePortSetMembers(memberNames, memberNamesCount);
    return err;
}

void ReleasePortSetMembers(mach_port_name_array_t memberNames,
                           mach_msg_type_number_t memberNamesCount) {
    kern_return_t junk;

    if (memberNames != nullptr) {
        junk = vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(memberNames),
                             memberNamesCount * sizeof(*memberNames));
        PS_ASSERT(junk == KERN_SUCCESS);
    }
}
