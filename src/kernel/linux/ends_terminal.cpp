// Terminals: a pseudo-terminal master's other ends are the holders of its
// peer (/dev/pts/N of the same devpts instance, N from the master's
// "tty-index:"), and a peer's are the holders of its master. Other
// terminals have none.
#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/link_text.h"

namespace linuxkernel {
namespace {

bool SameInstance(uint64_t a, uint64_t b) {
    return a == 0 || b == 0 || a == b; // an instance that could not be told matches any
}

} // namespace

void TerminalEnds(EndsQuery *query) {
    const PortEntry &entry = *query->entry;
    std::string link = LinkText(query->right->snapshot, entry);
    const ScanEntry *scanned = FindScanEntry(*query->scan, query->pid, entry.fd);
    PtySide side =
        scanned != nullptr && scanned->kind == entry.kind && scanned->inode == entry.inode
            ? scanned->pty
            : ReadPtySide(query->right->pidDirFd, query->right->fdDirFd, entry.fd, link);
    query->identity = "terminal " + link;
    if (!side.isPty) {
        return;
    }
    if (side.master) {
        query->identity += " master of pts " + std::to_string(side.index);
    }
    // Terminals by (kind, device, inode) are one run of the index.
    EndpointScan *scan = query->scan;
    IndexObjects(scan);
    uint8_t terminal = KindIndex(kTerminalKind);
    for (size_t at = FirstOfObject(*scan, terminal, 0, 0); at < scan->byObject.size(); at++) {
        const ScanEntry &holder = scan->entries[scan->byObject[at]];
        if (holder.kind != terminal) {
            break;
        }
        if (holder.pty.isPty && holder.pty.master != side.master &&
            holder.pty.index == side.index && SameInstance(holder.pty.instance, side.instance)) {
            AddHolder(query, holder);
        }
    }
    query->unreadable = query->scan->unreadable;
}

} // namespace linuxkernel
