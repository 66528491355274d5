// POSIX message queues of this process, on the kernel's internal mount (no
// mqueue file system needs to be mounted): rights by access mode, and the
// queue's limit and count in the receive status.
#include "kernel/kernel.h"
#include "own_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <unistd.h>

using linuxkerneltest::TaskNames;

namespace {

// The limit and the number of queued messages differ, so a status that mixes them up fails.
// Staying below the limit also matters because mq_send on this blocking descriptor would wait for
// room once the queue is full: 4 of 6 fit.
constexpr long kMaxMessages = 6;
constexpr long kQueued = 4;

// A queue with kQueued messages, opened with each access mode; its name is
// removed at once, the descriptors keep it.
class Queue {
  public:
    Queue() {
        // The pid keeps test processes that run at the same time from sharing a queue.
        std::string name = "/portspace-test-" + std::to_string(getpid());
        mq_attr attributes{};
        attributes.mq_maxmsg = kMaxMessages;
        attributes.mq_msgsize = 16;
        // This open creates the queue and has to come first; the next two find it by name, and the
        // name may go only after them.
        both_ = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
        readOnly_ = mq_open(name.c_str(), O_RDONLY);
        writeOnly_ = mq_open(name.c_str(), O_WRONLY);
        mq_unlink(name.c_str());
        for (long i = 0; i < kQueued && both_ >= 0; i++) {
            mq_send(both_, "message", 7, 0);
        }
    }
    ~Queue() {
        // A failed open leaves a negative value, which is passed over here and makes ok() false.
        for (int fd : {both_, readOnly_, writeOnly_}) {
            if (fd >= 0) {
                mq_close(fd);
            }
        }
    }
    // A copy would close the same descriptors a second time.
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    bool ok() const { return both_ >= 0 && readOnly_ >= 0 && writeOnly_ >= 0; }
    int both() const { return both_; }
    int readOnly() const { return readOnly_; }
    int writeOnly() const { return writeOnly_; }

  private:
    int both_ = -1;
    int readOnly_ = -1;
    int writeOnly_ = -1;
};

mach_port_status_t StatusOf(const TaskNames &names, int fd) {
    mach_port_status_t status{};
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    EXPECT_EQ(mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(fd),
                                       MACH_PORT_RECEIVE_STATUS,
                                       reinterpret_cast<mach_port_info_t>(&status), &count),
              KERN_SUCCESS);
    return status;
}

long Waiting(int fd) {
    mq_attr attributes{};
    EXPECT_EQ(mq_getattr(fd, &attributes), 0);
    return attributes.mq_curmsgs;
}

TEST(MessageQueue, RightsFollowTheAccessModeWithoutAnyMqueueMount) {
    Queue queue;
    ASSERT_TRUE(queue.ok());
    TaskNames names(getpid());
    // On Linux a queue descriptor is an ordinary file descriptor, so its number serves as the port
    // name.
    EXPECT_EQ(names.TypeOf(queue.both()), MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE);
    EXPECT_EQ(names.TypeOf(queue.readOnly()), MACH_PORT_TYPE_RECEIVE);
    EXPECT_EQ(names.TypeOf(queue.writeOnly()), MACH_PORT_TYPE_SEND);
}

TEST(MessageQueue, StatusIsTheLimitAndTheWaitingMessagesAndTakesNone) {
    Queue queue;
    ASSERT_TRUE(queue.ok());
    TaskNames names(getpid());
    for (int fd : {queue.both(), queue.readOnly()}) {
        mach_port_status_t status = StatusOf(names, fd);
        EXPECT_EQ(status.mps_qlimit, static_cast<natural_t>(kMaxMessages)) << fd;
        EXPECT_EQ(status.mps_msgcount, static_cast<natural_t>(kQueued)) << fd;
        // The read-write descriptor counts as one send right on the queue; the read-only one has
        // none, though both refer to the same queue.
        EXPECT_EQ(status.mps_srights, fd == queue.both() ? 1u : 0u) << fd;
    }
    // Read from the queue itself after two status calls: still 4, so neither call received a
    // message to count it.
    EXPECT_EQ(Waiting(queue.both()), kQueued);
}

} // namespace
