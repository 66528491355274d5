// The JSON entry against the scripted kernel, with a target text of hostile
// bytes and an arbitrary port space: the output must parse (nlohmann-json,
// which also rejects invalid UTF-8), hold no raw control character, carry the
// target mapped as documented (well-formed UTF-8 as it is, any other byte as
// the character of its number) and every value the kernel gave, and every
// array and right must come back.
#include "frontend/json_targets.h"
#include "fuzz_check.h"
#include "fuzz_script.h"
#include "report/json_text.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testkernel::Port;
using testkernel::Script;

// True when bytes are exactly one well-formed UTF-8 character, as the
// library's own validation (its dump refuses invalid UTF-8) decides.
bool IsOneCharacter(const std::string &bytes) {
    try {
        std::string dumped = json(bytes).dump();
        (void)dumped;
    } catch (const json::type_error &) {
        return false;
    }
    // One character: no proper prefix is valid on its own.
    for (size_t length = 1; length < bytes.size(); length++) {
        try {
            std::string dumped = json(bytes.substr(0, length)).dump();
            (void)dumped;
            return false;
        } catch (const json::type_error &) {
        }
    }
    return true;
}

// The documented mapping, computed independently of the writer.
std::string Mapped(const std::string &bytes) {
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 0;
        for (size_t candidate = 1; candidate <= 4 && at + candidate <= bytes.size(); candidate++) {
            if (IsOneCharacter(bytes.substr(at, candidate))) {
                length = candidate;
                break;
            }
        }
        if (length != 0) {
            out += bytes.substr(at, length);
            at += length;
        } else {
            auto byte = static_cast<unsigned char>(bytes[at]);
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
            at++;
        }
    }
    return out;
}

const Port &FirstWithName(const Script &script, const Port &port) {
    for (const Port &candidate : script.ports) {
        if (candidate.name == port.name) {
            return candidate;
        }
    }
    return port;
}

json References(const Port &port, mach_port_type_t type, mach_port_right_t right) {
    if ((type & MACH_PORT_TYPE(right)) == 0) {
        return 0;
    }
    return port.refsResult[right] == KERN_SUCCESS ? json(port.refs[right]) : json(nullptr);
}

void CheckRow(const Script &script, const Port &listed, const json &row) {
    const Port &port = FirstWithName(script, listed);
    FUZZ_REQUIRE(row.at("name") == listed.name);
    static const char *const kKeys[] = {"send", "receive", "send_once", "port_set", "dead_name"};
    for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
        FUZZ_REQUIRE(row.at(kKeys[right]) == References(port, listed.type, right));
    }
    FUZZ_REQUIRE(row.at("dnr") == ((listed.type & MACH_PORT_TYPE_DNREQUEST) != 0));
    bool portSet = (listed.type & MACH_PORT_TYPE_PORT_SET) != 0;
    bool receive = !portSet && (listed.type & MACH_PORT_TYPE_RECEIVE) != 0;
    FUZZ_REQUIRE(row.contains("members") == portSet);
    FUZZ_REQUIRE(row.contains("status") == receive);
    if (portSet) {
        json want = port.membersResult == KERN_SUCCESS ? json(port.members) : json(nullptr);
        FUZZ_REQUIRE(row.at("members") == want);
    }
    if (receive && (port.statusResult != KERN_SUCCESS || port.unknownResult != KERN_SUCCESS)) {
        FUZZ_REQUIRE(row.at("status").is_null());
    } else if (receive) {
        const mach_port_status_t &s = port.status;
        std::string flags = {s.mps_nsrequest != 0 ? 'N' : '-', s.mps_pdrequest != 0 ? 'P' : '-',
                             s.mps_srights != 0 ? 'S' : '-'};
        // A field without a number is null; bit k stands for the k-th counter.
        auto field = [&port](int k, uint32_t value) {
            return (port.unknownFields & (1u << k)) != 0 ? json(nullptr) : json(value);
        };
        json want = {{"flags", flags},
                     {"seqno", field(0, s.mps_seqno)},
                     {"mscount", field(1, s.mps_mscount)},
                     {"qlimit", field(2, s.mps_qlimit)},
                     {"msgcount", field(3, s.mps_msgcount)},
                     {"sorights", field(4, s.mps_sorights)},
                     {"pset", field(5, s.mps_pset)}};
        FUZZ_REQUIRE(row.at("status") == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    gProgramName = "portspace";
    // A command-line argument: any bytes but NUL.
    std::string target = in.ConsumeRandomLengthString(64);
    target = target.substr(0, target.find('\0'));
    // A process table's command name: up to 16 bytes, NUL-terminated.
    char command[MAXCOMLEN + 1] = {};
    std::string commandBytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 16));
    commandBytes.copy(command, MAXCOMLEN);
    bool withCommand = in.ConsumeBool();
    pid_t pid = in.ConsumeIntegral<int32_t>();
    int lookupErr = in.ConsumeIntegral<uint8_t>() >= 224 ? in.ConsumeIntegral<int>() : 0;
    Script script = ReadScript(in);
    // Any bytes at all, a link text among them, through the string writer.
    std::string text = in.ConsumeRemainingBytesAsString();

    testkernel::ScopedKernel kernel(script);
    int result = 0;
    bool attached = false;
    CapturedStreams got = CaptureStreams([&] {
        result = WriteJsonEntry(target.c_str(), withCommand ? command : nullptr, pid, lookupErr,
                                MACH_PORT_NULL, &attached);
        fputc('\n', stdout);
        WriteJsonString(stdout, text.data(), text.size());
    });
    FUZZ_REQUIRE(kernel.allReleased());

    for (char c : got.out) {
        auto byte = static_cast<unsigned char>(c);
        FUZZ_REQUIRE(byte == '\n' || (byte >= 0x20 && byte != 0x7F));
    }
    size_t split = got.out.rfind('\n');
    json entry;
    json string;
    try {
        entry = json::parse(got.out.substr(0, split));
        string = json::parse(got.out.substr(split + 1));
    } catch (const json::parse_error &error) {
        fprintf(stderr, "%s\n--- output\n%s\n", error.what(), got.out.c_str());
        FUZZ_REQUIRE(!"the output parses");
    }
    FUZZ_REQUIRE(string == Mapped(text));
    FUZZ_REQUIRE(entry.at("target") == Mapped(target));
    FUZZ_REQUIRE(entry.contains("command") == withCommand);
    if (withCommand) {
        FUZZ_REQUIRE(entry.at("command") == Mapped(std::string(command)));
    }
    FUZZ_REQUIRE(entry.at("error") == result);
    if (lookupErr != 0) {
        FUZZ_REQUIRE(entry.at("pid").is_null() && entry.at("rows").is_null());
        FUZZ_REQUIRE(result == lookupErr);
        return 0;
    }
    FUZZ_REQUIRE(entry.at("pid") == pid);
    // A negative delta takes away at most the entries there are.
    bool mismatch =
        script.typesCountDelta > 0 || (script.typesCountDelta < 0 && !script.ports.empty());
    if (script.taskForPidResult != KERN_SUCCESS || script.namesResult != KERN_SUCCESS || mismatch) {
        FUZZ_REQUIRE(entry.at("rows").is_null() && result != 0);
        return 0;
    }
    const json &rows = entry.at("rows");
    FUZZ_REQUIRE(rows.size() == script.ports.size());
    for (size_t i = 0; i < rows.size(); i++) {
        CheckRow(script, script.ports[i], rows[i]);
    }
    return 0;
}
