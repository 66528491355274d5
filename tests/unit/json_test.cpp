// The JSON form of the report on the scripted kernel: the same queries as the
// table, every value of a row, null where the table shows ???, and a whole
// entry even when the attach or the list fails.
#include "capture.h"
#include "case_name.h"
#include "frontend/json_targets.h"
#include "report/json_text.h"
#include "report/report.h"
#include "scripted_ports.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testkernel::Port;
using testkernel::ScopedKernel;
using testkernel::Script;

namespace {

// Results are copied out of the kernel and the capture, so a test can check them after both are
// gone; calls keeps the ledger's order.
struct EntryRun {
    Captured output;
    int result = 0;
    bool attached = false;
    bool allReleased = false;
    std::vector<std::string> calls;
};

// Runs WriteJsonEntry once on a fresh kernel for process 42. The endpoint scan is null, which is
// why rows expected from this helper have no endpoints key. The script is taken by value, so a
// caller can change its own copy and run again.
EntryRun RunEntry(Script script, const char *target = "t", int lookupErr = 0) {
    gProgramName = "portspace";
    ScopedKernel kernel(std::move(script));
    EntryRun run;
    run.output = CaptureOutput([&] {
        run.result = WriteJsonEntry(target, nullptr, 42, lookupErr, MACH_PORT_NULL, &run.attached);
    });
    // Read after the capture, when the report has made its last call, and before the return ends
    // the kernel's scope.
    run.allReleased = kernel.allReleased();
    run.calls = kernel.ledger().calls;
    return run;
}

// The rows text is pasted in raw, so callers pass a whole array or the word null. Entries with a
// null target or process ID do not fit this frame and are spelled out in their tests.
std::string Entry(const std::string &rows, int error = 0) {
    return "{\"target\":\"t\",\"pid\":42,\"rows\":" + rows + ",\"error\":" + std::to_string(error) +
           "}";
}

struct RowCase {
    const char *what;
    Port port;
    const char *row;
};

class JsonRow : public testing::TestWithParam<RowCase> {};

// The whole output is compared, so key order and absent keys count too. A query that fails for one
// port must show as null in its row only: the error stays 0 and stderr stays empty.
TEST_P(JsonRow, HoldsWhatTheWideRowShows) {
    Script script;
    script.ports = {GetParam().port};
    EntryRun run = RunEntry(script);
    EXPECT_EQ(run.output.out, Entry(std::string("[\n") + GetParam().row + "\n]"));
    EXPECT_EQ(run.output.err, "");
    EXPECT_EQ(run.result, KERN_SUCCESS);
    EXPECT_TRUE(run.attached);
    EXPECT_TRUE(run.allReleased);
}

// The position in refs is the right's number: 0 send, 1 receive, 2 send-once, 3 port set, 4 dead
// name. The list {1, 2, 3, 4, 5} on a name with send, send-once and dead-name rights must print 1,
// 3 and 5, and 0 for the two rights not held. The list must fit port.refs, since no bound is
// checked here.
Port WithRefs(Port port, std::vector<mach_port_urefs_t> refs) {
    for (size_t right = 0; right < refs.size(); right++) {
        port.refs[right] = refs[right];
    }
    return port;
}

// The numbers all differ, so two swapped fields cannot pass. The sequence number is the largest
// 32-bit value, which a signed format would print as -1, and the message count may exceed the
// queue limit. Of the three flag fields only mps_pdrequest is zero, hence N-S; the -1 shows that
// any nonzero value sets a flag.
Port WithStatus(Port port) {
    port.status.mps_pset = 2;
    port.status.mps_seqno = 4294967295u;
    port.status.mps_mscount = 3;
    port.status.mps_qlimit = 5;
    port.status.mps_msgcount = 100;
    port.status.mps_sorights = 7;
    port.status.mps_srights = 1;
    port.status.mps_pdrequest = 0;
    port.status.mps_nsrequest = -1;
    return port;
}

// Fails the reference query for one right only. The port's type still holds that right, so the
// report asks for it and has to print null.
Port Failing(Port port, mach_port_right_t right) {
    port.refsResult[right] = KERN_INVALID_NAME;
    return port;
}

Port FailingStatus(Port port) {
    port.statusResult = KERN_INVALID_RIGHT;
    return port;
}

// Two kinds of gap: a bit in fields turns just its own number into null, while a failing result
// means the question got no answer and makes the whole status null. The flags keep their text even
// with all six bits of 0x3f set.
Port Unknown(Port port, natural_t fields, kern_return_t result = KERN_SUCCESS) {
    port.unknownFields = fields;
    port.unknownResult = result;
    return port;
}

// The failing case still fills the list, so a report that ignored the result would print [1]
// instead of null.
Port WithMembers(Port port, std::vector<mach_port_name_t> members, kern_return_t result) {
    port.members = std::move(members);
    port.membersResult = result;
    return port;
}

// Names cover the ends of the format: 0 has no 0x prefix, and 0xfedcba98 prints as 4275878552,
// which a signed 32-bit format would make negative. Members keep their order and are decimal, so
// 0x1234567 reads 19088743. A name with both a port set and a receive right gets members and no
// status.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonRow,
    testing::Values(
        RowCase{"send only: no status", WithRefs(MakePort(0x4, kSend), {3}),
                R"({"name":4,"hex":"0x4","send":3,"receive":0,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false})"},
        RowCase{
            "every right and DNR",
            WithRefs(MakePort(0xfedcba98, kSend | kSendOnce | kDeadName | kDnr), {1, 2, 3, 4, 5}),
            R"({"name":4275878552,"hex":"0xfedcba98","send":1,"receive":0,"send_once":3,)"
            R"("port_set":0,"dead_name":5,"dnr":true})"},
        RowCase{"name zero, receive status in full", WithStatus(MakePort(0, kReceive)),
                R"({"name":0,"hex":"0","send":0,"receive":1,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":{"flags":"N-S","seqno":4294967295,)"
                R"("mscount":3,"qlimit":5,"msgcount":100,"sorights":7,"pset":2}})"},
        RowCase{"failed lookup is null, not 0",
                Failing(MakePort(0x20, kSend | kReceive), MACH_PORT_RIGHT_RECEIVE),
                R"({"name":32,"hex":"0x20","send":1,"receive":null,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":{"flags":"---","seqno":0,"mscount":0,)"
                R"("qlimit":0,"msgcount":0,"sorights":0,"pset":0}})"},
        RowCase{"failed status is null", FailingStatus(MakePort(0x5, kReceive)),
                R"({"name":5,"hex":"0x5","send":0,"receive":1,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":null})"},
        RowCase{"a field without a number is null alone",
                Unknown(WithStatus(MakePort(0x6, kReceive)),
                        PORT_STATUS_UNKNOWN_QLIMIT | PORT_STATUS_UNKNOWN_MSGCOUNT),
                R"({"name":6,"hex":"0x6","send":0,"receive":1,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":{"flags":"N-S","seqno":4294967295,)"
                R"("mscount":3,"qlimit":null,"msgcount":null,"sorights":7,"pset":2}})"},
        RowCase{"every field without a number", Unknown(WithStatus(MakePort(0x6, kReceive)), 0x3f),
                R"({"name":6,"hex":"0x6","send":0,"receive":1,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":{"flags":"N-S","seqno":null,)"
                R"("mscount":null,"qlimit":null,"msgcount":null,"sorights":null,"pset":null}})"},
        RowCase{"failed question makes the status null",
                Unknown(WithStatus(MakePort(0x6, kReceive)), 0, KERN_INVALID_NAME),
                R"({"name":6,"hex":"0x6","send":0,"receive":1,"send_once":0,"port_set":0,)"
                R"("dead_name":0,"dnr":false,"status":null})"},
        RowCase{"port set: members, never the status",
                WithMembers(MakePort(0x9, kPortSet | kReceive), {7, 3, 0x1234567}, KERN_SUCCESS),
                R"({"name":9,"hex":"0x9","send":0,"receive":1,"send_once":0,"port_set":1,)"
                R"("dead_name":0,"dnr":false,"members":[7,3,19088743]})"},
        RowCase{"empty port set", WithMembers(MakePort(0xa, kPortSet), {}, KERN_SUCCESS),
                R"({"name":10,"hex":"0xa","send":0,"receive":0,"send_once":0,"port_set":1,)"
                R"("dead_name":0,"dnr":false,"members":[]})"},
        RowCase{"failed members are null",
                WithMembers(MakePort(0xb, kPortSet), {1}, KERN_INVALID_RIGHT),
                R"({"name":11,"hex":"0xb","send":0,"receive":0,"send_once":0,"port_set":1,)"
                R"("dead_name":0,"dnr":false,"members":null})"}),
    CaseName<RowCase>);

TEST(JsonEntry, MakesTheTablesQueriesAndReleasesEverything) {
    Script script;
    script.ports = {MakePort(5, kSend | kPortSet | kDnr), MakePort(6, kReceive)};
    EntryRun run = RunEntry(script);
    // The type bits choose the queries: name 5 holds send and a port set, so rights 0 and 3 are
    // asked for, and the dead-name request bit costs no call. Its empty member array is still
    // released, with size 0. The two releases of 8 bytes are the name and type arrays, two entries
    // of 4 bytes each; the task port goes last.
    std::vector<std::string> expected = {"task_for_pid 42",
                                         "mach_port_names",
                                         "mach_port_get_refs 5 0",
                                         "mach_port_get_refs 5 3",
                                         "mach_port_get_set_status 5",
                                         "vm_deallocate 0",
                                         "mach_port_get_refs 6 1",
                                         "mach_port_get_attributes 6",
                                         "GetPortStatusUnknown 6",
                                         "vm_deallocate 8",
                                         "vm_deallocate 8",
                                         "mach_port_deallocate 2311"};
    EXPECT_EQ(run.calls, expected);
    EXPECT_TRUE(run.allReleased);
}

// The comma belongs to the end of the earlier row, so the last row has none and the closing
// bracket stands on its own line.
TEST(JsonEntry, RowsOneALine) {
    Script script;
    script.ports = {MakePort(1, kSend), MakePort(2, kSend)};
    EntryRun run = RunEntry(script);
    std::string row =
        R"("send":1,"receive":0,"send_once":0,"port_set":0,"dead_name":0,"dnr":false})";
    EXPECT_EQ(run.output.out, Entry("[\n{\"name\":1,\"hex\":\"0x1\"," + row +
                                    ",\n{\"name\":2,\"hex\":\"0x2\"," + row + "\n]"));
}

TEST(JsonEntry, EmptyNameSpaceIsAnEmptyArray) {
    EntryRun run = RunEntry(Script{});
    EXPECT_EQ(run.output.out, Entry("[]"));
    EXPECT_EQ(run.result, KERN_SUCCESS);
}

// KERN_FAILURE is 5, seen here as the entry's error, as 0x000005 in the message and as the result.
// The process ID is still printed, because the lookup itself had succeeded.
TEST(JsonEntry, FailedAttachIsNullRowsWithTheAttachMessage) {
    Script script;
    script.taskForPidResult = KERN_FAILURE;
    EntryRun run = RunEntry(script);
    EXPECT_EQ(run.output.out, Entry("null", 5));
    EXPECT_EQ(run.output.err, "portspace: Could not attach to process 42 (0x000005).\n");
    EXPECT_EQ(run.result, KERN_FAILURE);
    EXPECT_FALSE(run.attached);
    EXPECT_TRUE(run.allReleased);
}

TEST(JsonEntry, FailedListOrCountMismatchIsNullRowsAfterTheAttach) {
    Script failedList;
    failedList.namesResult = KERN_INVALID_TASK;
    EntryRun run = RunEntry(failedList);
    EXPECT_EQ(run.output.out, Entry("null", KERN_INVALID_TASK));
    EXPECT_EQ(run.output.err, "");
    EXPECT_TRUE(run.attached);
    EXPECT_TRUE(run.allReleased);

    Script mismatch;
    mismatch.ports = {MakePort(1, kSend)};
    // The kernel hands out one name but reports 1 + 1 = 2 types, hence 1/2 in the message. Names
    // and types pair up by index, so unequal counts give no rows at all.
    mismatch.typesCountDelta = 1;
    run = RunEntry(mismatch);
    EXPECT_EQ(run.output.out, Entry("null", KERN_FAILURE));
    EXPECT_EQ(run.output.err, "portspace: Count mismatch (1/2)\n");
    EXPECT_TRUE(run.allReleased);
}

// The process ID passed is 42, yet null is printed: after a failed lookup it means nothing, and
// the kernel must not be asked about it.
TEST(JsonEntry, FailedLookupMakesNoReport) {
    EntryRun run = RunEntry(Script{}, "t", 22);
    EXPECT_EQ(run.output.out, "{\"target\":\"t\",\"pid\":null,\"rows\":null,\"error\":22}");
    EXPECT_TRUE(run.calls.empty());
    EXPECT_EQ(run.result, 22);
}

TEST(JsonEntry, OwnProcessHasANullTarget) {
    EntryRun run = RunEntry(Script{}, nullptr);
    EXPECT_EQ(run.output.out, "{\"target\":null,\"pid\":42,\"rows\":[],\"error\":0}");
}

// -e in the document: the identity, every other end with its command as a
// JSON string, the unreadable count, and null where the scan cannot say.
TEST(JsonEntry, EndpointsOfEachRow) {
    gProgramName = "portspace";
    Script script;
    // Name 0x400 is listed for the report but is in none of the spaces the scan reads, so its
    // endpoints are null, not an empty list.
    script.ports = {MakePort(0x103, kSend), MakePort(0x305, kReceive), MakePort(0x400, kSend)};
    testkernel::Task target;
    target.pid = 42;
    target.reportTask = true;
    // The last value of each name ties ends together: 0x103 shares 7 with 0x207 in process 50, and
    // 0x305 shares 9 with 0x500 in process 60. The output has them in decimal, so 0x207 is 519 and
    // 0x500 is 1280.
    target.names = {{0x103, kSend, 7}, {0x305, kReceive, 9}};
    testkernel::Task server;
    server.pid = 50;
    server.names = {{0x207, kReceive, 7}};
    testkernel::Task sender;
    sender.pid = 60;
    sender.names = {{0x500, kSendOnce, 9}};
    // This process might hold an end of either port, so both rows that have an endpoint list count
    // 1 unreadable.
    testkernel::Task refused;
    refused.pid = 70;
    refused.taskForPidResult = KERN_FAILURE;
    script.tasks = {target, server, sender, refused};
    script.processes = {testkernel::Process(42, "target"), testkernel::Process(50, "a\"b\nc\xe9"),
                        testkernel::Process(60, "late"), testkernel::Process(70, "locked")};
    ScopedKernel kernel(std::move(script));
    mach_port_t scan = MACH_PORT_NULL;
    // The kernel must be in place before the scan opens, and the scan must stay open while the
    // entry is written. With a null scan the comparison below would fail for the wrong reason.
    ASSERT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    bool attached = false;
    int result = -1;
    Captured output =
        CaptureOutput([&] { result = WriteJsonEntry("t", nullptr, 42, 0, scan, &attached); });
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    EXPECT_EQ(result, KERN_SUCCESS);
    std::string counts = R"("send_once":0,"port_set":0,"dead_name":0,"dnr":false)";
    EXPECT_EQ(output.out,
              Entry("[\n"
                    R"({"name":259,"hex":"0x103","send":1,"receive":0,)" +
                    counts +
                    R"(,"endpoints":{"identity":"port","remote":null,"ends":[)"
                    R"({"pid":50,"command":"a\"b\nc\u00e9","name":519}],"unreadable":1}},)"
                    "\n"
                    R"({"name":773,"hex":"0x305","send":0,"receive":1,)" +
                    counts +
                    R"(,"status":{"flags":"---","seqno":0,"mscount":0,"qlimit":0,"msgcount":0,)"
                    R"("sorights":0,"pset":0},"endpoints":{"identity":"port","remote":null,)"
                    R"("ends":[{"pid":60,"command":"late","name":1280}],"unreadable":1}},)"
                    "\n"
                    R"({"name":1024,"hex":"0x400","send":1,"receive":0,)" +
                    counts +
                    R"(,"endpoints":null})"
                    "\n]"));
    EXPECT_TRUE(kernel.allReleased());
}

std::string Quoted(const std::string &bytes) {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    WriteJsonString(stream, bytes.data(), bytes.size());
    // The stream guarantees text and length only after a flush or close, so both are read after
    // this call. The buffer is then the caller's to free.
    fclose(stream);
    std::string quoted(text, length);
    free(text);
    return quoted;
}

// The input is a std::string because one case contains a NUL byte; in the expected text that byte
// is an escape, so a C string is enough.
struct StringCase {
    const char *what;
    std::string bytes;
    const char *json;
};

class JsonString : public testing::TestWithParam<StringCase> {};

TEST_P(JsonString, IsValidJsonAndUtf8) {
    EXPECT_EQ(Quoted(GetParam().bytes), GetParam().json);
}

// Bytes that are not valid UTF-8 are escaped one at a time, so the cut-off sequence E2 82 gives
// two escapes. The last case holds U+10FFFF and U+D7FF, the highest code points before the limits
// that the two cases above it cross. The explicit length 5 keeps the NUL and the x behind it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonString,
    testing::Values(
        StringCase{"plain", "python3", R"("python3")"}, StringCase{"empty", "", R"("")"},
        StringCase{"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        StringCase{"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        StringCase{"other controls and DEL", std::string("\x01\x1f\x7f\0x", 5),
                   R"("\u0001\u001f\u007f\u0000x")"},
        StringCase{"valid UTF-8 passes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d",
                   "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d\""},
        StringCase{"C1 controls and line separators escaped", "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9",
                   R"("\u0085\u2028\u2029")"},
        StringCase{"invalid bytes by their number", "a\xff\xfe\x80z", R"("a\u00ff\u00fe\u0080z")"},
        StringCase{"truncated sequence", "\xe2\x82", R"("\u00e2\u0082")"},
        StringCase{"overlong form", "\xc0\xaf", R"("\u00c0\u00af")"},
        StringCase{"encoded surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        StringCase{"above U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        StringCase{"longest valid sequences", "\xf4\x8f\xbf\xbf\xed\x9f\xbf",
                   "\"\xf4\x8f\xbf\xbf\xed\x9f\xbf\""}),
    CaseName<StringCase>);

// Escapes of six characters that meet the buffer's end at every offset:
// the writer must flush before one could pass it (AddressSanitizer sees a
// flush that comes a few bytes late).
TEST(JsonString, EscapesAtEveryOffsetOfTheBufferAreWrittenWhole) {
    // A six-character escape can meet a fixed boundary at six offsets, so eight shifts cover them
    // all for a run of long escapes.
    for (size_t shift = 0; shift < 8; shift++) {
        std::string bytes(shift, 'a');
        std::string want = "\"" + bytes;
        // The bytes go from 0x01 to 0x1f and start over, six full rounds and 14 more, so neither
        // NUL nor a printable character comes up.
        for (int i = 0; i < 200; i++) {
            bytes += static_cast<char>(0x01 + i % 0x1f);
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", 0x01 + i % 0x1f);
            // Five control characters have a two-character escape and take it instead of the long
            // form: i = 7 is byte 0x08 and gives the b escape, i = 10 is 0x0b and keeps its four
            // digits.
            want += i % 0x1f + 1 == '\b'   ? "\\b"
                    : i % 0x1f + 1 == '\t' ? "\\t"
                    : i % 0x1f + 1 == '\n' ? "\\n"
                    : i % 0x1f + 1 == '\f' ? "\\f"
                    : i % 0x1f + 1 == '\r' ? "\\r"
                                           : escape;
        }
        EXPECT_EQ(Quoted(bytes), want + "\"") << "shift " << shift;
    }
}

// The escapes alone make 600 * 6 = 3600 characters. The three-byte character at the end must still
// come through unescaped and unsplit.
TEST(JsonString, LongerThanItsBufferIsWrittenWhole) {
    std::string want = "\"";
    for (int i = 0; i < 600; i++) {
        want += "\\u0001";
    }
    EXPECT_EQ(Quoted(std::string(600, '\x01') + "\xe2\x82\xac"), want + "\xe2\x82\xac\"");
}

} // namespace
