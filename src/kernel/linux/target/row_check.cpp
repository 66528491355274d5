/*
 * Tells whether a listed descriptor still is what the listing saw, with at most one link read for
 * a run of queries on one name. CheckRowUnchanged tries the remembered answer first, then an early
 * look, and reads the live link only when neither is there. Both belong to the current listing and
 * are looked up by its names and places.
 */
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
    // A link that cannot be read counts as gone, whatever the error.
    if (length < 0 ||
        !HasLinkText(right.snapshot, entry, std::string_view(link, static_cast<size_t>(length)))) {
        return KERN_INVALID_NAME;
    }
    return KERN_SUCCESS;
}

namespace {

// The entry's place in the listing where an early look was kept for it.
bool EarlyPlace(const TargetSession &right, const PortEntry &entry, size_t *place) {
    // Kept only for entries of this listing, as long as it is.
    const std::vector<bool> &early = right.earlyLooks.unchanged;
    if (early.empty()) {
        return false;
    }
    *place = static_cast<size_t>(&entry - right.snapshot.entries.data());
    // The place comes from the entry's address, so entry must be the listing's own element, not a
    // copy.
    return *place < early.size() && early[*place];
}

} // namespace

void KeepEarlyLook(TargetSession *right, mach_port_name_t name, uint8_t kind, uint64_t key) {
    const PortEntry *entry = FindEntry(right->snapshot, name);
    if (entry == nullptr || entry->kind != kind) {
        return;
    }
    EarlyLooks &looks = right->earlyLooks;
    if (looks.unchanged.empty()) {
        // keys is sized first because an empty unchanged marks both as unsized: if memory runs out
        // in between, the next call sizes both again.
        looks.keys.assign(right->snapshot.entries.size(), 0);
        looks.unchanged.assign(right->snapshot.entries.size(), false);
    }
    auto place = static_cast<size_t>(entry - right->snapshot.entries.data());
    looks.unchanged[place] = true;
    looks.keys[place] = key;
}

bool EarlyLookKey(const TargetSession &right, const PortEntry &entry, uint64_t *key) {
    size_t place = 0;
    if (!EarlyPlace(right, entry, &place)) {
        return false;
    }
    *key = right.earlyLooks.keys[place];
    return true;
}

kern_return_t CheckRowUnchanged(TargetSession *right, const PortEntry &entry) {
    kern_return_t answer = KERN_SUCCESS;
    if (RowChecked(*right, entry, &answer)) {
        return answer;
    }
    size_t place = 0;
    answer = EarlyPlace(*right, entry, &place) ? KERN_SUCCESS : CheckUnchanged(*right, entry);
    // An early look is remembered here too, so RowChecked then answers for it. Only one name is
    // held: queries for 5, 7 and 5 look at 5 twice.
    right->rowCheck = RowCheck{true, entry.fd, answer};
    return answer;
}

bool RowChecked(const TargetSession &right, const PortEntry &entry, kern_return_t *answer) {
    // The flag is needed because a fresh RowCheck holds name 0, which is also a valid descriptor
    // number.
    if (!right.rowCheck.checked || right.rowCheck.name != entry.fd) {
        return false;
    }
    *answer = right.rowCheck.answer;
    return true;
}

} // namespace linuxkernel
