#include "kernel/linux/endpoint_rules.h"
#include "kernel/linux/snapshot.h"

namespace linuxkernel {

void SocketEnds(EndsQuery *query) {
    if (UnixEnds(query) || InetEnds(query)) {
        return;
    }
    // Netlink, packet and the other families: what the link says.
    // A socket of a namespace whose dump failed may have been either kind.
    query->identity = LinkText(query->right->snapshot, *query->entry);
    if (query->scan->socketSpacesUnread != 0) {
        query->unreadable = query->scan->unreadable + query->scan->socketSpacesUnread;
    }
}

} // namespace linuxkernel
