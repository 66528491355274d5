// One look at the live descriptor table per report row: the first query of a
// name after the listing reads its link, the row's other queries reuse that.
#pragma once

#include "kernel/linux/task_right.h"

namespace linuxkernel {

// CheckUnchanged's answer for entry, read on the first query of its name
// since the listing and remembered in right for the queries that follow.
kern_return_t CheckRowUnchanged(TaskRight *right, const PortEntry &entry);

// True, with the answer in *answer, when entry's name has been checked since
// the listing and no other name since.
bool RowChecked(const TaskRight &right, const PortEntry &entry, kern_return_t *answer);

// Forgets the last answer; each listing calls it.
void ForgetRowCheck(TaskRight *right);

} // namespace linuxkernel
