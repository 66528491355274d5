// The link text of /proc/PID/fd/N and what stat says, on arbitrary bytes:
// the kind table gives only message-carrying rights, by access mode where the
// kind says so, and finds inodes only inside brackets.
#include "fuzz_check.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <cstdint>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

constexpr mach_port_type_t kBoth = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;

void CheckRights(const linuxkernel::FdKindOps &row, unsigned accessMode) {
    mach_port_type_t rights = linuxkernel::RightsOf(row, accessMode);
    if (!row.byAccessMode) {
        FUZZ_REQUIRE(rights == row.rights);
        FUZZ_REQUIRE(rights != 0);
        FUZZ_REQUIRE((rights & ~(kBoth | MACH_PORT_TYPE_PORT_SET)) == 0);
        return;
    }
    static const mach_port_type_t kByMode[] = {MACH_PORT_TYPE_RECEIVE, MACH_PORT_TYPE_SEND, kBoth,
                                               0};
    FUZZ_REQUIRE(rights == kByMode[accessMode & O_ACCMODE]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    unsigned accessMode = in.ConsumeIntegral<unsigned>();
    struct stat status {};
    status.st_mode = in.ConsumeIntegral<uint32_t>();
    std::string link = in.ConsumeRemainingBytesAsString();

    const linuxkernel::FdKindOps *row = linuxkernel::MatchLinkText(link);
    if (row != nullptr) {
        CheckRights(*row, accessMode);
        FUZZ_REQUIRE(row->byText != nullptr && row->byPath == nullptr);
        FUZZ_REQUIRE(row->inodePrefix.empty() || link.find('[') != std::string::npos);
    }
    FUZZ_REQUIRE(linuxkernel::NeedsStat(link) == (!link.empty() && link[0] == '/'));
    if (link.find('[') == std::string::npos) {
        FUZZ_REQUIRE(linuxkernel::BracketedInode(link) == 0);
    }
    // Only file types whose kind stat alone settles: a regular file or a
    // character device would ask the file system and the driver table.
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) {
        linuxkernel::TargetSession right;
        const linuxkernel::FdKindOps *statRow =
            linuxkernel::MatchPath(linuxkernel::PathFacts{&right, "5", &status});
        if (S_ISFIFO(status.st_mode)) {
            FUZZ_REQUIRE(statRow == &linuxkernel::kFifoKind);
            CheckRights(*statRow, accessMode);
        } else {
            FUZZ_REQUIRE(statRow == nullptr);
        }
    }
    return 0;
}
