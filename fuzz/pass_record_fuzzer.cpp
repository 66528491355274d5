// A kernel pass record on arbitrary bytes: the link text it gives is one the
// kind table takes without stat (a pipe, a socket or an anon inode, never a
// path), fits its buffer, and comes with an access mode the record allows.
#include "fuzz_check.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/kind_table.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    linuxkernel::PassRecord record{};
    record.inode = in.ConsumeIntegral<uint64_t>();
    record.fd = in.ConsumeIntegral<uint32_t>();
    // Mostly the file systems the pass tells apart, sometimes any.
    static const uint32_t kMagics[] = {0x50495045, 0x534F434B, 0x09041934, 0x19800202, 0x50494446};
    record.magic = in.ConsumeBool() ? kMagics[in.ConsumeIntegralInRange<size_t>(0, 4)]
                                    : in.ConsumeIntegral<uint32_t>();
    record.mode = in.ConsumeIntegral<uint32_t>();
    record.fileMode = in.ConsumeIntegral<uint32_t>();
    record.flags = in.ConsumeIntegral<uint32_t>();
    std::string name = in.ConsumeBytesAsString(sizeof record.name);
    memcpy(record.name, name.data(), name.size());
    // The decoder ends the name; so does this.
    record.name[sizeof record.name - 1] = '\0';

    char text[linuxkernel::kPassTextSize];
    size_t length = 0;
    unsigned accessMode = 0;
    if (linuxkernel::PassLinkText(record, text, &length, &accessMode) ==
        linuxkernel::PassText::Known) {
        FUZZ_REQUIRE(length > 0 && length < sizeof text);
        std::string_view link(text, length);
        FUZZ_REQUIRE(!linuxkernel::NeedsStat(link));
        FUZZ_REQUIRE(link.starts_with("pipe:[") || link.starts_with("socket:[") ||
                     link.starts_with("anon_inode:"));
        FUZZ_REQUIRE((record.flags & O_PATH) == 0);
        unsigned wanted = (record.fileMode & 3) == 3   ? O_RDWR
                          : (record.fileMode & 2) != 0 ? O_WRONLY
                                                       : O_RDONLY;
        FUZZ_REQUIRE((record.fileMode & 3) != 0 && accessMode == wanted);
        if (!link.starts_with("anon_inode:")) {
            FUZZ_REQUIRE(linuxkernel::BracketedInode(link) == record.inode || record.inode == 0);
        }
    }
    return 0;
}
