#include "kernel/linux/ends/rules.h"
#include "kernel/linux/target/link_text.h"

namespace linuxkernel {

void SocketScanned(EndpointScan *scan, TargetSession *right, const PortEntry &, ScanEntry *kept) {
    NoteNetSpace(scan, right->pidDirFd, kept->process);
}

void SocketEnds(EndsQuery *query) {
    if (UnixEnds(query) || InetEnds(query)) {
        return;
    }
    // Netlink, packet and the other families: what the link says.
    // A socket of a namespace whose dump failed may have been either kind.
    query->denotes = LinkText(query->right->snapshot, *query->entry);
    natural_t spacesUnread = query->scan->socketSpacesUnread + query->scan->dumpsFailed;
    if (spacesUnread != 0) {
        query->unreadable = query->scan->unreadable + spacesUnread;
    }
}

} // namespace linuxkernel
