/*
 * Keeps CheckUnchanged's last answer in the TaskRight, a failure as much as a success, under the
 * descriptor number it was for.
 */
#include "kernel/linux/row_check.h"

#include "kernel/linux/snapshot.h"

namespace linuxkernel {

kern_return_t CheckRowUnchanged(TaskRight *right, const PortEntry &entry) {
    kern_return_t answer = KERN_SUCCESS;
    if (RowChecked(*right, entry, &answer)) {
        return answer;
    }
    answer = CheckUnchanged(*right, entry);
    right->rowChecked = true;
    right->rowCheckedName = entry.fd;
    right->rowCheckAnswer = answer;
    return answer;
}

bool RowChecked(const TaskRight &right, const PortEntry &entry, kern_return_t *answer) {
    // Queries for 5, 5, 7, 5 read three links: 7 replaces 5's answer.
    if (!right.rowChecked || right.rowCheckedName != entry.fd) {
        return false;
    }
    *answer = right.rowCheckAnswer;
    return true;
}

void ForgetRowCheck(TaskRight *right) {
    right->rowChecked = false;
}

} // namespace linuxkernel
