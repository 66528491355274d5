// The whole report against the scripted kernel fed an arbitrary port space:
// names, types, counts, members, statuses and the failure of any call. The
// output must be exactly the table the layout gives for those values, the
// diagnostics those of the failing call, and every array and right handed
// out must come back.
#include "fuzz_check.h"
#include "fuzz_script.h"
#include "report/report.h"
#include "test_kernel.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using testkernel::Port;
using testkernel::Script;

// Right-aligns text in width columns. Longer text is returned whole, so it pushes the rest of the
// row to the right; the early test also keeps the unsigned subtraction from wrapping.
std::string Pad(const std::string &text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Digits come out lowest first, so each goes in at the front: 0x1a3 yields 3, then a, then 1. The
// loop tests at its end so that zero still gives one digit.
std::string Hex(uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

// A name as the table shows it: 0x and lower-case digits, a bare 0 for zero.
std::string NameText(uint32_t name) {
    return name == 0 ? "0" : "0x" + Hex(name);
}

// Returns a reference into the script, or to port itself when no entry matches, so the result
// lives no longer than those two.
const Port &FirstWithName(const Script &script, const Port &port) {
    for (const Port &candidate : script.ports) {
        if (candidate.name == port.name) {
            return candidate;
        }
    }
    return port;
}

// The text behind the DNR column of a wide row. A port set is tested before a receive right, so a
// type with both bits shows members and no status.
std::string ExpectedWide(const Port &port, mach_port_type_t type) {
    std::string text;
    if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
        if (port.membersResult != KERN_SUCCESS) {
            return "??? ";
        }
        text = "    ";
        for (size_t i = 0; i < port.members.size(); i++) {
            if (i != 0 && i % 6 == 0) {
                // Six members fit a line, so the seventh starts a new one. The 62 spaces put it
                // under the first: 9 for the name, five right columns of 9, 4 for DNR and 4 for
                // the blank flag field.
                text += "\n" + std::string(62, ' ');
            }
            text += Pad(NameText(port.members[i]), 8) + " ";
        }
        return text;
    }
    if ((type & MACH_PORT_TYPE_RECEIVE) == 0) {
        return "";
    }
    // One failed query, of the status or of its unknown fields, blanks the flags and all six
    // counters, even if the other answered.
    if (port.statusResult != KERN_SUCCESS || port.unknownResult != KERN_SUCCESS) {
        text = "???";
        for (int i = 0; i < 6; i++) {
            text += " " + Pad("???", 8);
        }
        return text;
    }
    const mach_port_status_t &status = port.status;
    text += status.mps_nsrequest != 0 ? 'N' : '-';
    text += status.mps_pdrequest != 0 ? 'P' : '-';
    text += status.mps_srights != 0 ? 'S' : '-';
    // Bit k of the unknown fields stands for the k-th counter; others are ignored.
    int k = 0;
    for (uint32_t counter : {status.mps_seqno, status.mps_mscount, status.mps_qlimit,
                             status.mps_msgcount, status.mps_sorights, status.mps_pset}) {
        // The shift advances on every counter, known or not, which keeps bits and columns in step.
        // With unknownFields 4, only the third counter, qlimit, becomes question marks.
        bool unknown = (port.unknownFields & (1u << k++)) != 0;
        text += " " + Pad(unknown ? "???" : std::to_string(counter), 8);
    }
    return text;
}

// Whether a query of the row that failed failed for want of memory or
// descriptors: the table is then written whole but is no whole report.
bool RowRanShort(const Port &port, mach_port_type_t type, bool verbose) {
    for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
        if ((type & MACH_PORT_TYPE(right)) != 0 &&
            port.refsResult[right] == KERN_RESOURCE_SHORTAGE) {
            return true;
        }
    }
    if (!verbose) {
        return false;
    }
    // The same precedence as in ExpectedWide: for a port set the status is not asked, so its
    // scripted result must not count here.
    if ((type & MACH_PORT_TYPE_PORT_SET) != 0) {
        return port.membersResult == KERN_RESOURCE_SHORTAGE;
    }
    if ((type & MACH_PORT_TYPE_RECEIVE) == 0) {
        return false;
    }
    // The status is asked first; its field question only after it answered.
    kern_return_t err = port.statusResult != KERN_SUCCESS ? port.statusResult : port.unknownResult;
    return err == KERN_RESOURCE_SHORTAGE;
}

// Builds one row and adds to the caller's running totals: lookups grows by each right asked for,
// and ranShort, once true, stays true for later rows.
std::string ExpectedRow(const Script &script, const Port &listed, bool verbose, int *lookups,
                        bool *ranShort) {
    // The kernel answers for a name, so a name listed twice answers as its first entry.
    const Port &port = FirstWithName(script, listed);
    *ranShort = *ranShort || RowRanShort(port, listed.type, verbose);
    // Name and type bits come from the listed entry, counts and status from the first entry of
    // that name. A second listing of 0x103 can thus show other columns than the first, but with
    // the first one's numbers.
    std::string row = Pad(NameText(listed.name), 8) + " ";
    for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
        if ((listed.type & MACH_PORT_TYPE(right)) == 0) {
            row += std::string(9, ' ');
            continue;
        }
        // Counted before the result is looked at, because a lookup that fails is still a call in
        // the ledger.
        ++*lookups;
        std::string cell = port.refsResult[right] == KERN_SUCCESS
                               ? std::to_string(static_cast<int32_t>(port.refs[right]))
                               : "???";
        row += Pad(cell, 8) + " ";
    }
    row += (listed.type & MACH_PORT_TYPE_DNREQUEST) != 0 ? "yes " : "    ";
    if (verbose) {
        row += ExpectedWide(port, listed.type);
    }
    return row + "\n";
}

// The error is padded to at least six hex digits, so 5 reads 0x000005; a negative code goes
// through uint32_t and fills eight.
std::string AttachMessage(pid_t pid, kern_return_t err) {
    std::string digits = Hex(static_cast<uint32_t>(err));
    if (digits.size() < 6) {
        digits.insert(0, 6 - digits.size(), '0');
    }
    return "portspace: Could not attach to process " + std::to_string(pid) + " (0x" + digits +
           ").\n";
}

std::string ShortageMessage(pid_t pid) {
    return "portspace: Out of memory or file descriptors reading process " + std::to_string(pid) +
           ".\n";
}

} // namespace

// The expected output, diagnostics and result are worked out from the script alone, before the
// code under test runs. The branches follow the order in which a run can fail: attach, names,
// count mismatch, then single rows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool verbose = in.ConsumeBool();
    pid_t pid = in.ConsumeIntegral<int32_t>();
    Script script = ReadScript(in);

    std::string wantOut;
    std::string wantErr;
    kern_return_t wantResult = KERN_SUCCESS;
    int wantLookups = 0;
    size_t typesCount = script.ports.size();
    if (script.typesCountDelta >= 0) {
        typesCount += static_cast<size_t>(script.typesCountDelta);
    } else {
        // A negative delta stops at zero: two ports with -5 give the mismatch 2/0, while no ports
        // with -5 still match and give a bare header.
        typesCount -= std::min(typesCount, static_cast<size_t>(-script.typesCountDelta));
    }
    if (script.taskForPidResult != KERN_SUCCESS) {
        wantResult = script.taskForPidResult;
        wantErr = wantResult == KERN_RESOURCE_SHORTAGE ? ShortageMessage(pid)
                                                       : AttachMessage(pid, wantResult);
    } else if (script.namesResult != KERN_SUCCESS) {
        wantResult = script.namesResult;
        // Other failures of the names call are expected to show only in the result, with nothing
        // on either stream.
        if (wantResult == KERN_RESOURCE_SHORTAGE) {
            wantErr = ShortageMessage(pid);
        }
    } else if (typesCount != script.ports.size()) {
        wantResult = KERN_FAILURE;
        wantErr = "portspace: Count mismatch (" + std::to_string(script.ports.size()) + "/" +
                  std::to_string(typesCount) + ")\n";
    } else {
        wantOut = "    Name     Send  Receive SendOnce  PortSet DeadName DNR";
        if (verbose) {
            wantOut += " flg    seqno  mscount   qlimit msgcount sorights     pset";
        }
        wantOut += "\n    ----     ----  ------- --------  ------- -------- ---";
        if (verbose) {
            wantOut += " ---    -----  -------   ------ -------- --------     ----";
        }
        wantOut += "\n";
        bool ranShort = false;
        for (const Port &port : script.ports) {
            wantOut += ExpectedRow(script, port, verbose, &wantLookups, &ranShort);
        }
        // A shortage in a row does not cut the table short. All rows are still expected, with one
        // message however many rows ran short.
        if (ranShort) {
            wantResult = KERN_RESOURCE_SHORTAGE;
            wantErr = ShortageMessage(pid);
        }
    }

    // Must outlive the capture, since the ledger and the release check are read from it below.
    testkernel::ScopedKernel kernel(script);
    kern_return_t result = KERN_SUCCESS;
    CapturedStreams got = CaptureStreams([&] { result = PrintProcessPortSpace(pid, verbose); });

    // Both versions are printed before the checks, which would otherwise end the run without
    // showing the difference.
    if (got.out != wantOut || got.err != wantErr || result != wantResult) {
        fprintf(stderr,
                "result %d, expected %d\n--- stdout\n%s--- expected\n%s--- stderr\n%s"
                "--- expected\n%s",
                result, wantResult, got.out.c_str(), wantOut.c_str(), got.err.c_str(),
                wantErr.c_str());
    }
    FUZZ_REQUIRE(result == wantResult);
    FUZZ_REQUIRE(got.err == wantErr);
    FUZZ_REQUIRE(got.out == wantOut);
    int lookups = 0;
    for (const std::string &call : kernel.ledger().calls) {
        lookups += call.starts_with("mach_port_get_refs ") ? 1 : 0;
    }
    FUZZ_REQUIRE(lookups == wantLookups);
    // Reached on the failing paths too, so an early return that keeps an array or a right is
    // caught.
    FUZZ_REQUIRE(kernel.allReleased());
    return 0;
}
