/*
 * Walks the kind table in order, skipping kinds without the hook; the hooks edit the session in
 * place.
 */
#include "kernel/linux/target/dead_names.h"

#include "kernel/linux/target/kind_table.h"

namespace linuxkernel {

void MarkDeadNames(TargetSession *right) {
    for (const FdKindOps *kind : kFdKinds) {
        if (kind->markDeadNames != nullptr) {
            kind->markDeadNames(right);
        }
    }
}

} // namespace linuxkernel
