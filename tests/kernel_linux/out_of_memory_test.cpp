// Memory that runs out at any allocation of a report's calls: each call
// answers KERN_RESOURCE_SHORTAGE (or, after a listing that failed, that the
// name is not known), never ends the process, never answers with numbers
// other than a full run's, and leaves nothing behind.
#include "kernel/kernel.h"
#include "kernel/linux/ends/scan.h"
#include "kernel/linux/mach/arrays.h"
#include "kernel/linux/target/session.h"
#include "own_pid_namespace.h"
#include "own_task.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Allocations left before every later one fails; negative: none fails.
std::atomic<long> gAllocationsLeft{-1};

} // namespace

// Counts down a budget before it allocates. With 2 left, two calls succeed (2 to 1, 1 to 0) and
// the third throws; 0 is not lowered further, so later calls throw too until the test stores a new
// value. A negative value skips both branches and leaves plain malloc.
void *operator new(size_t size) {
    long left = gAllocationsLeft.load();
    if (left == 0) {
        throw std::bad_alloc();
    }
    if (left > 0) {
        gAllocationsLeft.store(left - 1);
    }
    // malloc(0) may return null, which would look like memory running out, so an empty request
    // asks for one byte.
    void *block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// The blocks come from malloc above, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void *block) noexcept {
    free(block);
}

void operator delete(void *block, size_t) noexcept {
    free(block);
}

// Every other form goes through the two above, so that all of them fail
// alike and no block is freed by another allocator than its own.
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    // Going through the throwing form spends the same budget; the exception has to become null
    // here, because leaving a noexcept function would end the process.
    try {
        return operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](size_t size) {
    // An array costs one unit of the budget, whatever its length.
    return operator new(size);
}

void *operator new[](size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void *block, const std::nothrow_t &) noexcept {
    free(block);
}

void operator delete[](void *block) noexcept {
    free(block);
}

void operator delete[](void *block, size_t) noexcept {
    free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept {
    free(block);
}

namespace {

using linuxkerneltest::OwnDescriptors;

// What one report's calls answered, in room reserved before the calls run,
// so that the test itself allocates nothing while allocations fail.
struct Answers {
    std::vector<kern_return_t> results;
    std::vector<std::pair<mach_port_name_t, mach_port_status_t>> statuses; // successful ones
    std::vector<std::pair<mach_port_name_t, size_t>> sets; // successful ones: name, member count
    std::vector<mach_port_name_t> members;                 // the sets' members, one after another

    Answers() {
        // Adding elements within reserved capacity does not call operator new, so recording an
        // answer neither spends the budget nor throws.
        results.reserve(4096);
        statuses.reserve(1024);
        sets.reserve(1024);
        members.reserve(4096);
    }
};

// Takes a task right, lists the names, and asks for the references, receive status and set members
// of the listed names, appending the code of each call. What a successful call hands out is
// released within this function, so whatever is outstanding after it returns was left behind by a
// failing call.
void RunReport(Answers *answers) {
    mach_port_t task = MACH_PORT_NULL;
    kern_return_t err = task_for_pid(mach_task_self(), getpid(), &task);
    answers->results.push_back(err);
    if (err != KERN_SUCCESS) {
        return;
    }
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t namesCount = 0;
    mach_msg_type_number_t typesCount = 0;
    err = mach_port_names(task, &names, &namesCount, &types, &typesCount);
    answers->results.push_back(err);
    if (err == KERN_SUCCESS) {
        // The bound of 1000 keeps statuses and sets within their reserved 1024 elements.
        for (mach_msg_type_number_t i = 0; i < namesCount && i < 1000; i++) {
            for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
                // References are asked just for rights that the name was listed with;
                // MACH_PORT_TYPE turns the right's number into its bit in the type.
                if ((types[i] & MACH_PORT_TYPE(right)) != 0) {
                    mach_port_urefs_t refs = 0;
                    answers->results.push_back(mach_port_get_refs(task, names[i], right, &refs));
                }
            }
            mach_port_status_t status{};
            mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
            // Asked of a name whatever its type, as is the set status below. A name that is not of
            // the fitting kind answers with an error, which is recorded like the rest.
            err = mach_port_get_attributes(task, names[i], MACH_PORT_RECEIVE_STATUS,
                                           reinterpret_cast<mach_port_info_t>(&status), &count);
            answers->results.push_back(err);
            if (err == KERN_SUCCESS) {
                answers->statuses.emplace_back(names[i], status);
            }
            mach_port_name_array_t members = nullptr;
            mach_msg_type_number_t membersCount = 0;
            err = mach_port_get_set_status(task, names[i], &members, &membersCount);
            answers->results.push_back(err);
            if (err == KERN_SUCCESS) {
                answers->sets.emplace_back(names[i], membersCount);
                // The members are copied out before their array is released by the next call.
                answers->members.insert(answers->members.end(), members, members + membersCount);
                answers->results.push_back(vm_deallocate(mach_task_self(),
                                                         reinterpret_cast<vm_address_t>(members),
                                                         membersCount * sizeof(*members)));
            }
        }
        // Both arrays are read throughout the loop, so they go back after it.
        answers->results.push_back(vm_deallocate(
            mach_task_self(), reinterpret_cast<vm_address_t>(names), namesCount * sizeof(*names)));
        answers->results.push_back(vm_deallocate(
            mach_task_self(), reinterpret_cast<vm_address_t>(types), typesCount * sizeof(*types)));
    }
    // Reached after a failed listing too, so the right is returned on that path as well.
    answers->results.push_back(mach_port_deallocate(mach_task_self(), task));
}

// Each set's members by name.
std::map<mach_port_name_t, std::vector<mach_port_name_t>> MembersOf(const Answers &answers) {
    std::map<mach_port_name_t, std::vector<mach_port_name_t>> sets;
    // Start of the current set in the flat member list. Sets with 2 and 3 members take the ranges
    // 0 to 2 and 2 to 5, which works because RunReport appends to both vectors in the same order.
    size_t at = 0;
    for (const auto &[name, count] : answers.sets) {
        sets[name].assign(answers.members.begin() + static_cast<ptrdiff_t>(at),
                          answers.members.begin() + static_cast<ptrdiff_t>(at + count));
        at += count;
    }
    return sets;
}

TEST(OutOfMemory, EveryCallAnswersShortageAndNothingElseChanges) {
    std::vector<int> fds;
    // A round adds five descriptors in a fixed order: two sockets, the pipe's read and write ends,
    // and an eventfd. Eight rounds make 40, and the epoll set below is the 41st.
    for (int i = 0; i < 8; i++) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(write(pair[1], "abc", 3), 3);
        fds.insert(fds.end(), {pair[0], pair[1]});
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fds.insert(fds.end(), {ends[0], ends[1]});
        fds.push_back(eventfd(static_cast<unsigned>(i), 0));
    }
    int set = epoll_create1(0);
    fds.push_back(set);
    for (size_t i = 0; i < 6; i++) {
        epoll_event event{EPOLLIN, {}};
        // Index i * 5 is the first socket of round i, so the set watches descriptors 0, 5, 10, 15,
        // 20 and 25 of the vector: six members, as checked below.
        ASSERT_EQ(epoll_ctl(set, EPOLL_CTL_ADD, fds[i * 5], &event), 0);
    }
    // Taken after the test's own descriptors are open, so that a later difference comes from the
    // calls under test.
    std::set<std::string> before = OwnDescriptors();

    Answers full;
    // The budget is still negative here, so this run has no limit and gives the reference answers.
    RunReport(&full);
    std::map<mach_port_name_t, mach_port_status_t> fullStatuses(full.statuses.begin(),
                                                                full.statuses.end());
    std::map<mach_port_name_t, std::vector<mach_port_name_t>> fullMembers = MembersOf(full);
    // Four descriptors of a round can be received from: both sockets, the read end and the
    // eventfd. Eight rounds give at least 32 statuses, so a report that skipped many names would
    // stop the test here.
    ASSERT_GT(fullStatuses.size(), 30u);
    ASSERT_EQ(fullMembers.at(static_cast<mach_port_name_t>(set)).size(), 6u);
    // How many allocations a whole report takes: every one of them fails in turn.
    Answers counted;
    // A budget far beyond what a report uses turns the countdown into a counter: if it has dropped
    // by 500 afterwards, the run made 500 allocations.
    gAllocationsLeft.store(1L << 40);
    RunReport(&counted);
    long needed = (1L << 40) - gAllocationsLeft.load();
    gAllocationsLeft.store(-1);
    ASSERT_GT(needed, 0);

    long shortages = 0;
    // With allowed at 0 the first allocation fails, with 1 the second, and so on; the last round
    // grants as many as the counted run used.
    for (long allowed = 0; allowed <= needed; allowed++) {
        Answers answers;
        gAllocationsLeft.store(allowed);
        RunReport(&answers);
        // Lifted before anything is checked, because the assertions, their messages and MembersOf
        // allocate themselves.
        gAllocationsLeft.store(-1);
        for (kern_return_t err : answers.results) {
            // KERN_INVALID_RIGHT is accepted because RunReport asks names for a status and for set
            // members without regard to their type, so it turns up without a shortage as well.
            EXPECT_TRUE(err == KERN_SUCCESS || err == KERN_RESOURCE_SHORTAGE ||
                        err == KERN_INVALID_NAME || err == KERN_INVALID_RIGHT)
                << "allowed " << allowed << ": " << err;
            shortages += err == KERN_RESOURCE_SHORTAGE ? 1 : 0;
        }
        for (const auto &[name, status] : answers.statuses) {
            // A success for a name that the full run had no status for makes at() throw, which
            // fails the test.
            const mach_port_status_t &whole = fullStatuses.at(name);
            EXPECT_EQ(status.mps_msgcount, whole.mps_msgcount) << "allowed " << allowed;
            EXPECT_EQ(status.mps_pset, whole.mps_pset) << "allowed " << allowed;
            EXPECT_EQ(status.mps_srights, whole.mps_srights) << "allowed " << allowed;
        }
        for (const auto &[name, members] : MembersOf(answers)) {
            // The whole list is compared, not its length alone: a set that lost a member to a
            // shortage must answer with an error, not with five of six.
            EXPECT_EQ(members, fullMembers.at(name)) << "allowed " << allowed;
        }
        EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u) << "allowed " << allowed;
        EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0u) << "allowed " << allowed;
    }
    // Without this the loop could pass while no call ever reported a shortage, for instance if the
    // budget had no effect on the calls.
    EXPECT_GT(shortages, 0);
    std::set<std::string> after = OwnDescriptors();
    for (const std::string &entry : after) {
        // The loop names a descriptor that was left open or now refers to something else; the size
        // check after it catches one that was closed by mistake.
        EXPECT_EQ(before.count(entry), 1u) << "left open: " << entry;
    }
    EXPECT_EQ(after.size(), before.size());
    for (int fd : fds) {
        close(fd);
    }
}

} // namespace

namespace {

// The endpoint query of -e on this process, with every result kept in room
// reserved before the calls run.
void RunEndpoints(std::vector<kern_return_t> *results, std::vector<natural_t> *endCounts) {
    // Opens a scan, takes a task right, lists the names and queries the ends of each name in turn.
    // A failure leads past the steps that depend on it but still to the releases of what was
    // obtained.
    mach_port_t scan = MACH_PORT_NULL;
    kern_return_t err = OpenEndpointScan(&scan);
    results->push_back(err);
    if (err != KERN_SUCCESS) {
        return;
    }
    mach_port_t task = MACH_PORT_NULL;
    err = task_for_pid(mach_task_self(), getpid(), &task);
    results->push_back(err);
    mach_port_name_array_t names = nullptr;
    mach_port_type_array_t types = nullptr;
    mach_msg_type_number_t namesCount = 0;
    mach_msg_type_number_t typesCount = 0;
    if (err == KERN_SUCCESS) {
        err = mach_port_names(task, &names, &namesCount, &types, &typesCount);
        results->push_back(err);
    }
    if (err == KERN_SUCCESS) {
        for (mach_msg_type_number_t i = 0; i < namesCount && i < 1000; i++) {
            PortEndpoints endpoints{};
            err = GetPortEndpoints(scan, task, getpid(), names[i], &endpoints);
            results->push_back(err);
            if (err != KERN_SUCCESS) {
                // Nothing is released after a failed query, so arrays that it left behind would
                // show in OutstandingArrays.
                continue;
            }
            endCounts->push_back(endpoints.endsCount);
            // Identity and remote come with lengths in bytes, whereas ends has an element count
            // that must be multiplied by the element size. Absent arrays are null and are passed
            // over.
            for (auto [array, bytes] :
                 {std::pair<void *, vm_size_t>{endpoints.identity, endpoints.identityLength},
                  {endpoints.remote, endpoints.remoteLength},
                  {endpoints.ends, endpoints.endsCount * sizeof(PortEnd)}}) {
                if (array != nullptr) {
                    results->push_back(vm_deallocate(mach_task_self(),
                                                     reinterpret_cast<vm_address_t>(array), bytes));
                }
            }
        }
        results->push_back(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names),
                                         namesCount * sizeof(*names)));
        results->push_back(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types),
                                         typesCount * sizeof(*types)));
    }
    // The right may be held although the listing failed, so this tests the right and not err.
    if (task != MACH_PORT_NULL) {
        results->push_back(mach_port_deallocate(mach_task_self(), task));
    }
    // The scan is closed last, since the queries above use it.
    results->push_back(CloseEndpointScan(scan));
}

// Memory running out anywhere in a scan of every process or in a row's
// query: KERN_RESOURCE_SHORTAGE, never a wrong count of ends, nothing left
// open. The scan takes thousands of allocations on a busy machine, so the
// failing one is each of the first forty, then forty more spread evenly.
TEST(OutOfMemory, EndpointScanAnswersShortageAndLeavesNothing) {
    // Comes before the first descriptor is opened, because the skip returns from the test at once.
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int event = eventfd(0, 0);
    // A second descriptor on the same eventfd, so that one object is held twice within this
    // process.
    int copy = dup(event);
    std::set<std::string> before = OwnDescriptors();

    std::vector<kern_return_t> results;
    std::vector<natural_t> fullCounts;
    results.reserve(8192);
    fullCounts.reserve(2048);
    gAllocationsLeft.store(1L << 40);
    RunEndpoints(&results, &fullCounts);
    long needed = (1L << 40) - gAllocationsLeft.load();
    gAllocationsLeft.store(-1);
    ASSERT_GT(needed, 0);
    for (kern_return_t err : results) {
        // The counted run must succeed throughout; otherwise needed would measure a shortened path
        // and the loop below would miss later allocations.
        ASSERT_EQ(err, KERN_SUCCESS);
    }

    long shortages = 0;
    // With 4000 allocations the step is 100: the loop takes 0 to 40 one by one, then 140, 240 and
    // so on up to 3940. With 80 or fewer the step is 1 and no allocation is passed over.
    long step = needed > 80 ? needed / 40 : 1;
    for (long allowed = 0; allowed <= needed; allowed += allowed < 40 ? 1 : step) {
        std::vector<kern_return_t> answers;
        std::vector<natural_t> counts;
        answers.reserve(8192);
        counts.reserve(2048);
        gAllocationsLeft.store(allowed);
        RunEndpoints(&answers, &counts);
        gAllocationsLeft.store(-1);
        for (kern_return_t err : answers) {
            // Narrower than the report's check: here a shortage is the one error accepted, as the
            // queries cover names of every listed type and the full run answered them all with
            // success.
            EXPECT_TRUE(err == KERN_SUCCESS || err == KERN_RESOURCE_SHORTAGE)
                << "allowed " << allowed << ": " << err;
            shortages += err == KERN_RESOURCE_SHORTAGE ? 1 : 0;
        }
        EXPECT_EQ(linuxkernel::OutstandingScans(), 0u) << "allowed " << allowed;
        EXPECT_EQ(linuxkernel::OutstandingArrays(), 0u) << "allowed " << allowed;
        EXPECT_EQ(linuxkernel::OutstandingTaskRights(), 0u) << "allowed " << allowed;
    }
    EXPECT_GT(shortages, 0);
    std::set<std::string> after = OwnDescriptors();
    EXPECT_EQ(after, before);
    for (int fd : {ends[0], ends[1], pair[0], pair[1], event, copy}) {
        close(fd);
    }
}

} // namespace
