// -m against the scripted kernel fed an arbitrary port space and a command
// name of any bytes: the exposition must be valid UTF-8 with no raw control
// byte and end in "# EOF", its command label must decode back to the
// command's bytes, each right's series must be the sum of the counts the
// kernel gave (and absent when it gave none of several), and every array
// and right must come back.
#include "fuzz_check.h"
#include "fuzz_script.h"
#include "report/json_text.h"
#include "report/metrics.h"
#include "test_kernel.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <string>

namespace {

using testkernel::Port;
using testkernel::Script;

constexpr pid_t kPid = 40;

const Port &FirstWithName(const Script &script, const Port &port) {
    for (const Port &candidate : script.ports) {
        if (candidate.name == port.name) {
            return candidate;
        }
    }
    return port;
}

void RequireCleanText(const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        size_t length = Utf8SequenceLength(bytes + at, text.size() - at);
        FUZZ_REQUIRE(length != 0);
        FUZZ_REQUIRE(length > 1 || bytes[at] == '\n' || (bytes[at] >= 0x20 && bytes[at] != 0x7f));
        at += length;
    }
    FUZZ_REQUIRE(text.size() >= 6 && text.compare(text.size() - 6, 6, "# EOF\n") == 0);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    FUZZ_REQUIRE(c >= 'a' && c <= 'f');
    return c - 'a' + 10;
}

// Where the command label of a series ends: just past its closing quote.
size_t CommandLabelEnd(const std::string &series) {
    size_t at = series.find("{command=\"");
    FUZZ_REQUIRE(at != std::string::npos);
    for (at += 10; at < series.size(); at++) {
        if (series[at] == '"') {
            return at + 1;
        }
        if (series[at] == '\\') {
            at++;
            FUZZ_REQUIRE(at < series.size() && (series[at] == '\\' || series[at] == '"'));
        }
    }
    FuzzFailed(__FILE__, __LINE__, "unterminated command label");
}

// The bytes a command label stands for: the text format's escapes undone,
// then the \xHH of the tool's own mapping.
std::string DecodeCommand(const std::string &series) {
    size_t start = series.find("{command=\"") + 10;
    size_t end = CommandLabelEnd(series) - 1;
    std::string value;
    for (size_t at = start; at < end; at++) {
        if (series[at] == '\\') {
            at++;
        }
        value += series[at];
    }
    std::string bytes;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\') {
            FUZZ_REQUIRE(i + 3 < value.size() && value[i + 1] == 'x');
            bytes += static_cast<char>(HexDigit(value[i + 2]) * 16 + HexDigit(value[i + 3]));
            i += 3;
        } else {
            bytes += value[i];
        }
    }
    return bytes;
}

// name{labels} -> value of every sample line.
std::map<std::string, std::string> Samples(const std::string &text) {
    std::map<std::string, std::string> samples;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t blank = line.rfind(' ');
        FUZZ_REQUIRE(blank != std::string::npos);
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string command = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 20));
    bool scanned = in.ConsumeBool();
    Script script = ReadScript(in);
    if (scanned) {
        // The scan reads the same names, so each has the identity "port",
        // "port set" or "dead name".
        testkernel::Task task;
        task.pid = kPid;
        task.reportTask = true;
        for (size_t i = 0; i < script.ports.size(); i++) {
            task.names.push_back(
                {script.ports[i].name, script.ports[i].type, static_cast<natural_t>(i + 1), 0});
        }
        script.tasks.push_back(task);
        script.processes.push_back(testkernel::Process(kPid, "scanned"));
    }
    std::string text;
    bool listed = false;
    {
        testkernel::ScopedKernel kernel(script);
        mach_port_t scan = MACH_PORT_NULL;
        FUZZ_REQUIRE(OpenEndpointScan(&scan) == KERN_SUCCESS);
        MetricsReport report{};
        bool attached = false;
        kern_return_t err = CollectProcessMetrics(scan, kPid, command.c_str(), &report, &attached);
        listed = err == KERN_SUCCESS;
        text = CaptureStreams([&] { WriteMetrics(stdout, &report, 0.5); }).out;
        ReleaseMetrics(&report);
        FUZZ_REQUIRE(CloseEndpointScan(scan) == KERN_SUCCESS);
        FUZZ_REQUIRE(kernel.allReleased());
    }
    RequireCleanText(text);
    std::map<std::string, std::string> samples = Samples(text);

    // The label stands for the command up to its first NUL, at most 16 bytes.
    std::string shown = command.substr(0, command.find('\0')).substr(0, MAXCOMLEN);
    bool grouped = listed && !script.ports.empty();
    std::string label;
    for (const auto &[series, value] : samples) {
        if (series.find("{command=") != std::string::npos) {
            FUZZ_REQUIRE(grouped);
            std::string decoded = DecodeCommand(series);
            FUZZ_REQUIRE(decoded == shown);
            label = series.substr(series.find('{'), CommandLabelEnd(series) - series.find('{'));
        }
    }
    FUZZ_REQUIRE(samples.at("portspace_report_processes") == (listed ? "1" : "0"));
    FUZZ_REQUIRE(samples.at("portspace_report_unreadable_processes") == (listed ? "0" : "1"));
    if (!grouped) {
        return 0;
    }

    // Each right: the sum of the counts the kernel gave for the names that
    // hold it; no series when it gave none of one or more.
    static const char *const kRights[] = {"send", "receive", "send_once", "port_set", "dead_name"};
    for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
        uint64_t sum = 0;
        size_t known = 0;
        size_t unknown = 0;
        for (const Port &port : script.ports) {
            if ((port.type & MACH_PORT_TYPE(right)) == 0) {
                continue;
            }
            const Port &answering = FirstWithName(script, port);
            if (answering.refsResult[right] == KERN_SUCCESS) {
                sum += answering.refs[right];
                known++;
            } else {
                unknown++;
            }
        }
        std::string series = "portspace_rights" + label + ",right=\"" + kRights[right] + "\"}";
        auto found = samples.find(series);
        if (known == 0 && unknown != 0) {
            FUZZ_REQUIRE(found == samples.end());
        } else {
            FUZZ_REQUIRE(found != samples.end() && found->second == std::to_string(sum));
        }
    }
    FUZZ_REQUIRE(samples.at("portspace_processes" + label + "}") == "1");
    return 0;
}
