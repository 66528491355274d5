// Pipes, FIFOs and message queues: the other ends are the descriptors of the
// same object, by device and inode, that carry the opposite right (a reader
// for a writer, a writer for a reader; both for a descriptor open for both).
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/target/link_text.h"
#include "kernel/linux/target/snapshot.h"

#include <cstdint>

namespace linuxkernel {

void PipeEnds(EndsQuery *query) {
    const PortEntry &entry = *query->entry;
    mach_port_type_t opposite = 0;
    if ((entry.type & MACH_PORT_TYPE_RECEIVE) != 0) {
        opposite |= MACH_PORT_TYPE_SEND;
    }
    if ((entry.type & MACH_PORT_TYPE_SEND) != 0) {
        opposite |= MACH_PORT_TYPE_RECEIVE;
    }
    std::string link = LinkText(query->right->snapshot, entry);
    // A pipe's is the kernel's own "pipe:[inode]".
    const char *label = KindAt(entry.kind).endsLabel;
    query->denotes = label != nullptr ? std::string(label) + " " + link : link;
    uint64_t device = DeviceOf(query->right->snapshot, entry);
    // A FIFO that a shell's children share has thousands of holders.
    IndexObjects(query->scan);
    if (entry.inode != UINT64_MAX) {
        query->ends.reserve(FirstOfObject(*query->scan, entry.kind, device, entry.inode + 1) -
                            FirstOfObject(*query->scan, entry.kind, device, entry.inode));
    }
    ForEachHolder(query->scan, entry.kind, device, entry.inode,
                  [query, opposite](const ScanEntry &holder) {
                      if ((holder.type & opposite) != 0) {
                          AddHolder(query, holder);
                      }
                  });
    query->unreadable = query->scan->unreadable;
}

} // namespace linuxkernel
