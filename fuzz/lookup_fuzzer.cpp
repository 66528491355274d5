// The lookup on arbitrary argument bytes against a scripted process table
// (and a table that grows, fails or ends in a partial record): the result,
// the process ID and the one message must be what the decision table gives.
#include "fuzz_check.h"
#include "proclookup/proclookup.h"
#include "test_kernel.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

using testkernel::Script;

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whole-argument base-10 reading: blanks, a sign, at least one digit, and
// nothing after; a value outside pid_t's range (however many digits) is no
// number at all.
std::optional<pid_t> DecimalValue(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && IsCSpace(text[at])) {
        at++;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        at++;
    }
    size_t firstDigit = at;
    __int128 value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
        if (value <= static_cast<__int128>(LONG_MAX) + 1) {
            value = value * 10 + (text[at] - '0');
        }
    }
    if (at == firstDigit || at != text.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    // A number that a pid_t cannot hold names no process.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

int PickErrno(FuzzedDataProvider &in) {
    // Never ENOMEM from the fetch: that one means "try again", forever.
    static const int kErrnos[] = {EINVAL, EPERM, EFAULT, ESRCH, EIO};
    unsigned choice = in.ConsumeIntegral<uint8_t>();
    return choice < 240 ? 0 : kErrnos[choice % 5];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Script script;
    script.probeErrno = PickErrno(in);
    if (script.probeErrno == EINVAL && in.ConsumeBool()) {
        script.probeErrno = ENOMEM; // a failed probe ends the lookup, ENOMEM included
    }
    script.fetchErrno = PickErrno(in);
    script.fetchesThatGrow = in.ConsumeIntegralInRange<int>(0, 3);
    if (in.ConsumeIntegral<uint8_t>() >= 224) {
        script.trailingBytes = in.ConsumeIntegralInRange<size_t>(1, sizeof(kinfo_proc) - 1);
    }
    size_t processCount = in.ConsumeIntegralInRange<size_t>(0, 40);
    for (size_t i = 0; i < processCount; i++) {
        pid_t pid = in.ConsumeIntegral<int32_t>();
        std::string command = in.ConsumeRandomLengthString(MAXCOMLEN);
        script.processes.push_back(testkernel::Process(pid, command.c_str()));
    }
    std::string argumentBytes = in.ConsumeRemainingBytesAsString();
    std::string argument(argumentBytes.c_str()); // a C string ends at its first NUL
    if (argument.empty()) {
        return 0; // main reports an empty target itself and never looks it up
    }

    constexpr pid_t kUntouched = INT32_MIN + 7;
    int wantErr = 0;
    pid_t wantPid = kUntouched;
    std::string wantMessage;
    if (script.probeErrno != 0) {
        wantErr = script.probeErrno;
    } else if (script.fetchErrno != 0) {
        wantErr = script.fetchErrno;
    } else {
        int found = 0;
        for (const kinfo_proc &record : script.processes) {
            if (argument == record.kp_proc.p_comm) {
                wantPid = record.kp_proc.p_pid;
                found = 1;
                break;
            }
        }
        if (found == 0) {
            for (const kinfo_proc &record : script.processes) {
                if (std::string_view(record.kp_proc.p_comm).find(argument) != std::string::npos) {
                    wantPid = record.kp_proc.p_pid;
                    found++;
                }
            }
        }
        if (found > 1) {
            wantErr = EINVAL;
            wantMessage = "portspace: '" + argument + "' does not denote a unique process.\n";
        } else if (found == 0) {
            std::optional<pid_t> number = DecimalValue(argument);
            wantErr = number ? 0 : EINVAL;
            wantPid = number.value_or(wantPid);
        }
    }

    testkernel::ScopedKernel kernel(script);
    pid_t pid = kUntouched;
    int err = 0;
    CapturedStreams got = CaptureStreams([&] { err = FindProcessByName(argument.c_str(), &pid); });
    if (err != wantErr || got.err != wantMessage || (err == 0 && pid != wantPid)) {
        fprintf(stderr, "argument '%s': err %d pid %d, expected err %d pid %d\n", argument.c_str(),
                err, pid, wantErr, wantPid);
    }
    FUZZ_REQUIRE(err == wantErr);
    FUZZ_REQUIRE(got.out.empty());
    FUZZ_REQUIRE(got.err == wantMessage);
    if (err == 0) {
        FUZZ_REQUIRE(pid == wantPid);
    }
    if (script.probeErrno != 0 || script.fetchErrno != 0) {
        FUZZ_REQUIRE(pid == kUntouched); // a failed snapshot writes no process ID
    }
    // One probe and one fetch per attempt; only a grown table makes another.
    if (script.probeErrno == 0) {
        FUZZ_REQUIRE(kernel.ledger().sysctlCalls == 2 * (script.fetchesThatGrow + 1));
    }
    return 0;
}
