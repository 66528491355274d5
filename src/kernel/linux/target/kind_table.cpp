/*
 * Finds a descriptor's kind from its link text or its stat facts, and works out its rights and
 * inode. The first kind in kFdKinds to accept wins, so table order matters where two would.
 */
#include "kernel/linux/target/kind_table.h"

#include <fcntl.h>

namespace linuxkernel {

uint8_t KindIndex(const FdKindOps &kind) {
    for (size_t i = 0; i < kFdKindCount; i++) {
        // Compared by address: a copy of a listed kind is not found and gives UINT8_MAX.
        if (kFdKinds[i] == &kind) {
            return static_cast<uint8_t>(i);
        }
    }
    return UINT8_MAX;
}

const FdKindOps *MatchLinkText(std::string_view link) {
    for (const FdKindOps *kind : kFdKinds) {
        if (kind->byText != nullptr && kind->byText(link)) {
            return kind;
        }
    }
    return nullptr;
}

bool NeedsStat(std::string_view link) {
    return link.starts_with('/');
}

const FdKindOps *MatchPath(const PathFacts &facts) {
    for (const FdKindOps *kind : kFdKinds) {
        if (kind->byPath != nullptr && kind->byPath(facts)) {
            return kind;
        }
    }
    return nullptr;
}

mach_port_type_t RightsOf(const FdKindOps &kind, unsigned accessMode) {
    if (!kind.byAccessMode) {
        return kind.rights;
    }
    switch (accessMode & O_ACCMODE) {
    case O_RDONLY:
        return MACH_PORT_TYPE_RECEIVE;
    case O_WRONLY:
        return MACH_PORT_TYPE_SEND;
    case O_RDWR:
        return MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;
    // Access mode 3, which is none of the three, gives no rights.
    default:
        return 0;
    }
}

uint64_t BracketedInode(std::string_view link) {
    size_t open = link.find('[');
    if (open == std::string_view::npos) {
        return 0;
    }
    uint64_t inode = 0;
    // Stops at the first character that is no digit: "pipe:[4711]" gives 4711,
    // "anon_inode:[eventpoll]" gives 0, as does a link without a bracket.
    for (size_t at = open + 1; at < link.size() && link[at] >= '0' && link[at] <= '9'; at++) {
        inode = inode * 10 + static_cast<uint64_t>(link[at] - '0');
    }
    return inode;
}

} // namespace linuxkernel
