// /proc/PID/net/{netlink,packet} text on arbitrary bytes: no crash, and no
// entry for inode 0, nor more entries than rows.
#include "fuzz_check.h"
#include "kernel/linux/proc/rmem_table.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unordered_map<uint64_t, uint32_t> byInode;
    bool wellFormed = linuxkernel::ParseRmemTable(text, &byInode);
    RequireTableEntries(text, byInode);
    (void)wellFormed;
    return 0;
}
