#include "report/report.h"
#include "support/assertion.h"

#include <cstdio>

kern_return_t PrintPortSetMembers(mach_port_t taskSendRight, mach_port_name_t portSetName) {
    kern_return_t err;
    mach_port_name_array_t memberNames = nullptr;
    mach_msg_type_number_t memberNamesCount = 0;

    err = mach_port_get_set_status(taskSendRight, portSetName, &memberNames, &memberNamesCount);
    if (err == KERN_SUCCESS) {
        printf("    ");
        for (mach_msg_type_number_t memberIndex = 0; memberIndex < memberNamesCount;
             memberIndex++) {
            if (memberIndex != 0 && memberIndex % 6 == 0) {
                // Further lines put their members under those of the first.
                printf("\n%*s    ", 58, "");
            }
            printf("%#8x ", memberNames[memberIndex]);
        }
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
