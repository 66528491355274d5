// A report row looks at the live descriptor table once: every query of the
// row gives the answer of its first, and the next row or listing asks again.
#include "kernel/kernel.h"
#include "own_task.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using linuxkerneltest::TaskNames;

namespace {

// Replace and Relist change what stands behind a name or what has been listed, while Refs, Status
// and Members are queries whose return code is compared with the step's expected one.
enum class Op { Replace, Refs, Status, Members, Relist };
// These values index the fds array in the test body, so both must keep the same order.
enum Which { kSocket, kReadEnd, kEvent, kPoll };

struct Step {
    Op op;
    Which which;
    mach_port_right_t right; // for Refs
    // Compared only for the three queries. Replace and Relist assert their own success, and their
    // kOk entries just fill the field.
    kern_return_t expected;
};

// The steps run in order on one TaskNames, so each answer may depend on the steps before it.
struct RowCase {
    const char *what;
    std::vector<Step> steps;
};

// Hands back only the return code and drops the figures, because the cases ask whether a name
// still answers, not what it holds.
kern_return_t Query(mach_port_t task, const Step &step, mach_port_name_t name) {
    switch (step.op) {
    case Op::Refs: {
        mach_port_urefs_t refs = 0;
        return mach_port_get_refs(task, name, step.right, &refs);
    }
    case Op::Status: {
        mach_port_status_t status{};
        // The count goes in as the room in status and comes back as the amount filled, so it must
        // be set before the call.
        mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
        return mach_port_get_attributes(task, name, MACH_PORT_RECEIVE_STATUS,
                                        reinterpret_cast<mach_port_info_t>(&status), &count);
    }
    case Op::Members: {
        mach_port_name_array_t members = nullptr;
        mach_msg_type_number_t count = 0;
        kern_return_t err = mach_port_get_set_status(task, name, &members, &count);
        // The member array becomes the caller's memory only on success, so a failed call leaves
        // nothing to release.
        if (err == KERN_SUCCESS) {
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(members),
                          count * sizeof(*members));
        }
        return err;
    }
    // The test body handles Replace and Relist itself. KERN_FAILURE matches neither kOk nor kGone,
    // so an operation without a query here would show up as a mismatch.
    default:
        return KERN_FAILURE;
    }
}

// Lists the name space again, releasing what the listing hands out.
void Relist(mach_port_t task) {
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t namesCount = 0;
    mach_msg_type_number_t typesCount = 0;
    // ASSERT_EQ needs a void function, and a failure returns from Relist alone: the test is marked
    // failed, but its remaining steps still run.
    ASSERT_EQ(mach_port_names(task, &names, &namesCount, &types, &typesCount), KERN_SUCCESS);
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names),
                  namesCount * sizeof(*names));
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types),
                  typesCount * sizeof(*types));
}

class RowCheck : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowCheck, OneLookPerRow) {
    int pair[2];
    int ends[2];
    int spare[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(pipe(spare), 0);
    int event = eventfd(0, 0);
    int poll = epoll_create1(0);
    ASSERT_GE(event, 0);
    ASSERT_GE(poll, 0);
    // Ordered as in Which: kSocket is 0 and picks pair[0], kPoll is 3 and picks poll.
    const int fds[] = {pair[0], ends[0], event, poll};
    {
        // Built once the descriptors are open, as the cases count on them being listed before the
        // first step. The inner block ends its life before they are closed.
        TaskNames names(getpid());
        int stepIndex = 0;
        for (const Step &step : GetParam().steps) {
            int fd = fds[step.which];
            if (step.op == Op::Replace) {
                // The read end of another pipe: another object for each of them.
                ASSERT_EQ(dup2(spare[0], fd), fd);
            } else if (step.op == Op::Relist) {
                Relist(names.task());
            } else {
                // The descriptor number itself serves as the port name. EXPECT lets later steps
                // run after a mismatch, and stepIndex tells which one failed.
                EXPECT_EQ(Query(names.task(), step, static_cast<mach_port_name_t>(fd)),
                          step.expected)
                    << "step " << stepIndex;
            }
            stepIndex++;
        }
    }
    // Replacing keeps the descriptor numbers, so this list holds whatever steps ran.
    for (int fd : {pair[0], pair[1], ends[0], ends[1], spare[0], spare[1], event, poll}) {
        close(fd);
    }
}

constexpr mach_port_right_t kSendRight = MACH_PORT_RIGHT_SEND;
constexpr mach_port_right_t kReceiveRight = MACH_PORT_RIGHT_RECEIVE;
constexpr kern_return_t kOk = KERN_SUCCESS;
constexpr kern_return_t kGone = KERN_INVALID_NAME;

// In relisting_forgets the read end is replaced by another pipe's read end: the first query gives
// kGone, and after Relist the same query gives kOk, since the new object has a receive right too.
INSTANTIATE_TEST_SUITE_P(Cases, RowCheck,
                         ::testing::Values(
                             // Replaced between the listing and its row: every cell shows it.
                             RowCase{"socket_replaced_before_row",
                                     {{Op::Replace, kSocket, 0, kOk},
                                      {Op::Refs, kSocket, kSendRight, kGone},
                                      {Op::Refs, kSocket, kReceiveRight, kGone},
                                      {Op::Status, kSocket, 0, kGone}}},
                             RowCase{"eventfd_replaced_before_row",
                                     {{Op::Replace, kEvent, 0, kOk},
                                      {Op::Refs, kEvent, kSendRight, kGone},
                                      {Op::Refs, kEvent, kReceiveRight, kGone},
                                      {Op::Status, kEvent, 0, kGone}}},
                             RowCase{"set_replaced_before_row",
                                     {{Op::Replace, kPoll, 0, kOk},
                                      {Op::Refs, kPoll, MACH_PORT_RIGHT_PORT_SET, kGone},
                                      {Op::Members, kPoll, 0, kGone}}},
                             // Changed after its row's first look: the row keeps that answer.
                             RowCase{"replaced_within_row",
                                     {{Op::Refs, kSocket, kSendRight, kOk},
                                      {Op::Replace, kSocket, 0, kOk},
                                      {Op::Refs, kSocket, kReceiveRight, kOk}}},
                             // Another row in between: the name is looked at again.
                             RowCase{"other_row_in_between",
                                     {{Op::Refs, kSocket, kSendRight, kOk},
                                      {Op::Replace, kSocket, 0, kOk},
                                      {Op::Refs, kReadEnd, kReceiveRight, kOk},
                                      {Op::Refs, kSocket, kReceiveRight, kGone}}},
                             RowCase{"set_replaced_after_other_row",
                                     {{Op::Refs, kPoll, MACH_PORT_RIGHT_PORT_SET, kOk},
                                      {Op::Refs, kReadEnd, kReceiveRight, kOk},
                                      {Op::Replace, kPoll, 0, kOk},
                                      {Op::Members, kPoll, 0, kGone}}},
                             // A new listing forgets the answer it had for the old object.
                             RowCase{"relisting_forgets",
                                     {{Op::Replace, kReadEnd, 0, kOk},
                                      {Op::Refs, kReadEnd, kReceiveRight, kGone},
                                      {Op::Relist, kReadEnd, 0, kOk},
                                      {Op::Refs, kReadEnd, kReceiveRight, kOk}}}),
                         [](const ::testing::TestParamInfo<RowCase> &info) {
                             // Becomes part of the test's name, so it must be unique and hold only
                             // letters, digits and underscores.
                             return info.param.what;
                         });

} // namespace
