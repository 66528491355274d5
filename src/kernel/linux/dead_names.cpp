/*
 * Runs over one task right the dead-name marker of each descriptor kind having one.
 */
#include "kernel/linux/dead_names.h"

#include "kernel/linux/kind_table.h"

namespace linuxkernel {

void MarkDeadNames(TaskRight *right) {
    for (const FdKindOps *kind : kFdKinds) {
        if (kind->markDeadNames != nullptr) {
            kind->markDeadNames(right);
        }
    }
}

} // namespace linuxkernel
