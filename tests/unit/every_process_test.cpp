// -a on the scripted kernel: a process that refuses its task does not
// count against the run, one whose report fails after the attach does,
// in the tables and in JSON alike.
#include "capture.h"
#include "frontend/every_process.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>

using testkernel::ScopedKernel;
using testkernel::Script;

namespace {

struct EveryCase {
    const char *what;
    kern_return_t taskForPid;
    kern_return_t names;
    int result;
};

class EveryProcess : public testing::TestWithParam<std::tuple<EveryCase, bool>> {};

TEST_P(EveryProcess, CountsOnlyReportsThatFailAfterTheAttach) {
    const EveryCase &c = std::get<0>(GetParam());
    bool json = std::get<1>(GetParam());
    Script script;
    script.taskForPidResult = c.taskForPid;
    script.namesResult = c.names;
    script.processes = {testkernel::Process(7, "first"), testkernel::Process(3, "second")};
    gProgramName = "portspace";
    ScopedKernel kernel(script);
    int result = -1;
    Captured output =
        CaptureOutput([&] { result = ReportEveryProcess(false, json, MACH_PORT_NULL); });
    EXPECT_EQ(result, c.result) << c.what << (json ? " (json)" : " (tables)");
    // Both processes are reported, in process-ID order, whatever failed.
    size_t three = output.out.find(json ? "\"pid\":3" : "'3' (3)");
    size_t seven = output.out.find(json ? "\"pid\":7" : "'7' (7)");
    EXPECT_NE(three, std::string::npos) << output.out;
    EXPECT_NE(seven, std::string::npos) << output.out;
    EXPECT_LT(three, seven) << output.out;
    EXPECT_TRUE(kernel.allReleased());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryProcess,
    testing::Combine(testing::Values(EveryCase{"all_read", KERN_SUCCESS, KERN_SUCCESS, 0},
                                     EveryCase{"refused", KERN_FAILURE, KERN_SUCCESS, 0},
                                     EveryCase{"list_fails_after_attach", KERN_SUCCESS,
                                               KERN_INVALID_TASK, KERN_INVALID_TASK}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<EveryCase, bool>> &info) {
        return std::string(std::get<0>(info.param).what) +
               (std::get<1>(info.param) ? "_json" : "_tables");
    });

} // namespace
