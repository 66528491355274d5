// Descriptor and process names: their decimal text both ways, and a walk of
// a directory that takes its entries a few at a time.
#include "fake_proc.h"
#include "kernel/linux/proc/dir_entries.h"

#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

using linuxkerneltest::FakeProc;

namespace {

class Names : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Names, AreWrittenInDecimalAndReadBack) {
    uint32_t value = GetParam();
    // Ten digits of 4294967295 and the terminating zero take 11 of these bytes.
    char text[12];
    size_t length = linuxkernel::FormatNumber(value, text);
    // Building a string from text relies on FormatNumber ending it with a zero; the length checked
    // next leaves that zero out.
    EXPECT_EQ(std::string(text), std::to_string(value));
    EXPECT_EQ(length, std::to_string(value).size());
    uint32_t parsed = 0;
    ASSERT_TRUE(linuxkernel::ParseEntryNumber(text, &parsed));
    EXPECT_EQ(parsed, value);
}

// The values sit on both sides of a change in digit count, such as 9 and 10 or 999 and 1000, and
// end at the largest uint32_t.
INSTANTIATE_TEST_SUITE_P(Widths, Names,
                         ::testing::Values(0u, 7u, 9u, 10u, 42u, 99u, 100u, 101u, 999u, 1000u,
                                           19997u, 65536u, 1000000000u, 4294967295u));

// Small batches still visit every numbered entry once, and a visit that
// says stop ends the walk.
TEST(NumberedEntries, InSmallBatchesEveryOneOnce) {
    FakeProc tree;
    std::set<uint32_t> made;
    for (uint32_t number = 0; number < 300; number++) {
        // Multiples of 7 from 0 to 2093 give names of one to four digits with gaps between the
        // numbers.
        tree.WriteFile("table/" + std::to_string(number * 7), "");
        made.insert(number * 7);
    }
    // A name that is no number: the walk must pass over it without a visit or an error.
    tree.WriteFile("table/self", "");
    int dir = open((tree.root() + "/table").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // A multiset keeps repeats, so an entry visited twice makes the comparison fail; a set would
    // hide it.
    std::multiset<uint32_t> seen;
    EXPECT_EQ(linuxkernel::ForEachNumberedEntry<512>(dir,
                                                     [&seen](uint32_t number) {
                                                         seen.insert(number);
                                                         return true;
                                                     }),
              0);
    EXPECT_EQ(seen, std::multiset<uint32_t>(made.begin(), made.end()));
    int visits = 0;
    // Walks the same descriptor again after the first walk reached its end, so each walk has to
    // start from the beginning.
    EXPECT_EQ(linuxkernel::ForEachNumberedEntry<512>(dir,
                                                     [&visits](uint32_t) {
                                                         visits++;
                                                         // The third visit returns false. The walk must stop
                                                         // there and still return 0, since stopping early is
                                                         // not an error.
                                                         return visits < 3;
                                                     }),
              0);
    EXPECT_EQ(visits, 3);
    close(dir);
}

} // namespace
