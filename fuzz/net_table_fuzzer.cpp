// /proc/PID/net/{tcp,udp}[6] text on arbitrary bytes: no crash, and no entry
// for inode 0, which no descriptor can refer to.
#include "fuzz_check.h"
#include "kernel/linux/proc/net_table.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unordered_map<uint64_t, linuxkernel::NetQueue> byInode;
    bool wellFormed = linuxkernel::ParseNetTable(text, &byInode);
    RequireTableEntries(text, byInode);
    (void)wellFormed;
    return 0;
}
