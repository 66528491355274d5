#include "kernel/linux/target/row_check.h"

#include "kernel/linux/proc/dir_entries.h"
#include "kernel/linux/target/link_text.h"
#include "kernel/linux/target/session.h"
#include "kernel/linux/target/snapshot.h"

#include <climits>
#include <unistd.h>

namespace linuxkernel {

kern_return_t CheckUnchanged(const TargetSession &right, const PortEntry &entry) {
    char name[12];
    FormatNumber(entry.fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(right.fdDirFd, name, link, sizeof link);
    if (length < 0 ||
        !HasLinkText(right.snapshot, entry, std::string_view(link, static_cast<size_t>(length)))) {
        return KERN_INVALID_NAME;
    }
    return KERN_SUCCESS;
}

void KeepEarlyLook(TargetSession *right, mach_port_name_t name, uint8_t kind) {
    const PortEntry *entry = FindEntry(right->snapshot, name);
    if (entry == nullptr || entry->kind != kind) {
        return;
    }
    std::vector<bool> &unchanged = right->earlyLooks.unchanged;
    if (unchanged.empty()) {
        unchanged.assign(right->snapshot.entries.size(), false);
    }
    unchanged[static_cast<size_t>(entry - right->snapshot.entries.data())] = true;
}

kern_return_t CheckRowUnchanged(TargetSession *right, const PortEntry &entry) {
    kern_return_t answer = KERN_SUCCESS;
    if (RowChecked(*right, entry, &answer)) {
        return answer;
    }
    // Kept only for entries of this listing, as long as it is.
    const std::vector<bool> &early = right->earlyLooks.unchanged;
    auto place = early.empty() ? 0 : static_cast<size_t>(&entry - right->snapshot.entries.data());
    bool lookedEarly = place < early.size() && early[place];
    answer = lookedEarly ? KERN_SUCCESS : CheckUnchanged(*right, entry);
    right->rowCheck = RowCheck{true, entry.fd, answer};
    return answer;
}

bool RowChecked(const TargetSession &right, const PortEntry &entry, kern_return_t *answer) {
    if (!right.rowCheck.checked || right.rowCheck.name != entry.fd) {
        return false;
    }
    *answer = right.rowCheck.answer;
    return true;
}

} // namespace linuxkernel
