// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "failing_new.h"
#include "kyerr/description.h"
#include "kyhpx/status_string.h"
#include "kyhpx/status_vector.h"

namespace {

using kyhpx::StatusString;
using kyhpx::StatusVector;
using kyhpx_test::NothrowNewFailure;

// The raw text comes with a count, so the copy uses that length instead of looking for a
// terminator. The fallback text makes an absent member show up by name in a failed comparison.
std::string member(const kyerr::Status& status, const char* name) {
    const kyerr::desc::RawString raw =
        kyerr::desc::readString(kyerr::desc::findMember(status.description, name), "<missing>");
    return std::string(raw.characters, raw.count);
}

// The size check comes first because the subtraction would wrap for a text shorter than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Strings and vectors both report through reportContainerAllocationFailure, so the recorded
// location is Allocator.cpp and not the container's own source. Only the end of the path is
// compared, which leaves the directory prefix open.
void expectContainerFailure(const kyerr::Status& status) {
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(member(status, "error_constant"), "kyhpxerr_memoryFull");
    EXPECT_TRUE(endsWith(member(status, "file"), "Allocator.cpp")) << member(status, "file");
    EXPECT_EQ(member(status, "component"), "satclk");
}

struct ReserveCase {
    size_t first;   // 0: no first reserve
    size_t second;
    size_t capacity;
};
std::ostream& operator<<(std::ostream& os, const ReserveCase& c) {
    return os << c.first << "_then_" << c.second;
}

class StatusStringReserve : public ::testing::TestWithParam<ReserveCase> {};

// Constructing "keep" already brings the capacity to 127, so a row without a first reserve starts
// from there. The text must survive each reallocation.
TEST_P(StatusStringReserve, GrowsToLargestOfRequestMinimumAndOneAndAHalf) {
    kyerr::Status status;
    StatusString string("keep", status);
    if (GetParam().first) string.reserve(GetParam().first, status);
    string.reserve(GetParam().second, status);
    EXPECT_EQ(string.capacity(), GetParam().capacity);
    EXPECT_STREQ(string.c_str(), "keep");
    EXPECT_EQ(status.code, 0);
}

// From 127, one and a half times is 190: a request for 130 gets 190, while 200 and 1000 exceed it
// and are taken exactly. From 200, a request for 201 gets 300. Requests for 0, 10 or 100 already
// fit in 127 and change nothing.
INSTANTIATE_TEST_SUITE_P(Table, StatusStringReserve,
                         ::testing::Values(ReserveCase{0, 10, 127}, ReserveCase{0, 0, 127},
                                           ReserveCase{127, 200, 200}, ReserveCase{127, 130, 190},
                                           ReserveCase{127, 100, 127}, ReserveCase{200, 201, 300},
                                           ReserveCase{0, 1000, 1000}));

// A default-constructed string allocates nothing, yet c_str() must still give a readable empty
// text. The first reserve then applies the minimum of 127.
TEST(StatusStringTest, EmptyStringHasNoStorage) {
    kyerr::Status status;
    StatusString string;
    EXPECT_EQ(string.capacity(), 0u);
    EXPECT_STREQ(string.c_str(), "");
    string.reserve(10, status);
    EXPECT_EQ(string.capacity(), 127u);
    EXPECT_STREQ(string.c_str(), "");
}

// Covers both ways assign() stores text. A text that fits is written over the old one, so the
// storage address stays the same; a longer one goes through a new string that is swapped in.
TEST(StatusStringTest, AssignInPlaceOrBySwap) {
    kyerr::Status status;
    StatusString string("short", status);
    EXPECT_EQ(string.capacity(), 127u);
    const char* storage = string.c_str();
    string.assign("replaced in place", status);
    EXPECT_EQ(string.c_str(), storage);
    EXPECT_STREQ(string.c_str(), "replaced in place");

    const std::string longText(300, 'L');
    string.assign(longText.c_str(), status);
    EXPECT_EQ(string.size(), 300u);
    // 300 is above both 127 and 190, so the request itself becomes the capacity.
    EXPECT_EQ(string.capacity(), 300u);
    EXPECT_EQ(std::string(string.c_str()), longText);

    // The explicit count cuts the text at 3 characters, and the terminator must follow them
    // although the source continues.
    string.assign("abcdef", 3, status);
    EXPECT_STREQ(string.c_str(), "abc");
    string.assign("", status);
    EXPECT_TRUE(string.empty());
    EXPECT_STREQ(string.c_str(), "");
    EXPECT_EQ(status.code, 0);
}

// Source and target overlap here: the 5 characters from offset 6 move to offset 0 of the same
// buffer. The fit check sends this through the memmove branch, with no allocation.
TEST(StatusStringTest, AssignFromItself) {
    kyerr::Status status;
    StatusString string("hello world", status);
    string.assign(string.c_str() + 6, status);
    EXPECT_STREQ(string.c_str(), "world");
}

// 500 characters do not fit in 127, so assign() has to allocate. The failure hits the temporary
// string before the swap, which is why text and capacity stay.
TEST(StatusStringTest, AllocationFailureLeavesStringAsItWas) {
    kyerr::Status status;
    StatusString string("before", status);
    const std::string longText(500, 'x');
    {
        NothrowNewFailure failure;
        string.assign(longText.c_str(), status);
    }
    EXPECT_STREQ(string.c_str(), "before");
    EXPECT_EQ(string.capacity(), 127u);
    expectContainerFailure(status);
}

TEST(StatusStringTest, ReserveFailureKeepsCapacity) {
    kyerr::Status status;
    StatusString string("text", status);
    {
        NothrowNewFailure failure;
        string.reserve(1000, status);
    }
    EXPECT_EQ(string.capacity(), 127u);
    EXPECT_STREQ(string.c_str(), "text");
    expectContainerFailure(status);
}

// An errored status must stop each call before it touches the string or tries to allocate. The
// attempt counter shows the second part, which the string's contents alone could not.
TEST(StatusStringTest, ErroredStatusChangesNothing) {
    kyerr::Status ok;
    StatusString string("text", ok);
    kyerr::Status failed;
    ASSERT_TRUE(failed.setCode(-52006));
    const int attempts = kyhpx_test::nothrowAttempts();
    string.assign("other", failed);
    // Assigning an empty text needs no memory, but it too must be skipped, or "text" would be
    // lost.
    string.assign("", failed);
    string.reserve(1000, failed);
    // The constructor goes through assign(), so under an error it yields a valid string without
    // storage.
    StatusString fresh("x", failed);
    EXPECT_STREQ(string.c_str(), "text");
    EXPECT_EQ(string.capacity(), 127u);
    EXPECT_EQ(fresh.capacity(), 0u);
    EXPECT_EQ(kyhpx_test::nothrowAttempts(), attempts);
    EXPECT_EQ(failed.code, -52006);
    EXPECT_EQ(failed.description, nullptr);
}

struct EraseCase {
    size_t position;
    size_t count;
    const char* expected;
};
std::ostream& operator<<(std::ostream& os, const EraseCase& c) { return os << c.position << "_" << c.count; }

class StatusStringErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(StatusStringErase, RemovesAndMovesTheTailLeft) {
    kyerr::Status status;
    StatusString string("abcdef", status);
    string.erase(GetParam().position, GetParam().count);
    EXPECT_STREQ(string.c_str(), GetParam().expected);
    EXPECT_EQ(string.size(), std::strlen(GetParam().expected));
}

// {4, 10} is cut to the 2 characters left, {6, 1} starts at the end and does nothing, and {0, 6}
// moves only the terminator.
INSTANTIATE_TEST_SUITE_P(Table, StatusStringErase,
                         ::testing::Values(EraseCase{0, 2, "cdef"}, EraseCase{2, 2, "abef"}, EraseCase{4, 10, "abcd"},
                                           EraseCase{6, 1, "abcdef"}, EraseCase{0, 6, ""},
                                           EraseCase{3, 0, "abcdef"}));

TEST(StatusStringTest, MoveAndCompare) {
    kyerr::Status status;
    StatusString a("same", status);
    StatusString b("same", status);
    StatusString c("different", status);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // The move constructor swaps with a new empty object, so the source ends up empty and usable
    // rather than unspecified.
    StatusString moved(std::move(a));
    EXPECT_STREQ(moved.c_str(), "same");
    EXPECT_STREQ(a.c_str(), "");  // NOLINT(bugprone-use-after-move): moved-from is empty
    c = std::move(moved);
    EXPECT_STREQ(c.c_str(), "same");
}

// The first insert allocates 8 and the resize fills them exactly. The ninth element grows the
// array to 8 + 4 = 12. Inserting 20 more needs 29, which is above 12 + 6 = 18, so 29 is taken as
// it is. The nine old elements then sit at indexes 20 to 28.
TEST(StatusVectorTest, GrowthIsEightThenOneAndAHalf) {
    kyerr::Status status;
    StatusVector<int> vector;
    vector.insert(0, 1, 10, status);
    EXPECT_EQ(vector.capacity(), 8u);
    vector.resize(8, 0, status);
    EXPECT_EQ(vector.capacity(), 8u);
    vector.push_back(99, status);
    EXPECT_EQ(vector.size(), 9u);
    EXPECT_EQ(vector.capacity(), 12u);
    vector.insert(0, 20, 1, status);
    EXPECT_EQ(vector.capacity(), 29u);
    EXPECT_EQ(vector[0], 1);
    EXPECT_EQ(vector[20], 10);
    EXPECT_EQ(vector[28], 99);
    EXPECT_EQ(status.code, 0);
}

struct InsertCase {
    size_t position;
    size_t count;
    std::string expected;
};
std::ostream& operator<<(std::ostream& os, const InsertCase& c) {
    return os << "at_" << c.position << "_count_" << c.count;
}

class StatusVectorInsert : public ::testing::TestWithParam<InsertCase> {};

// Both paths: in place (capacity 8 holds 3 + count up to 5) and reallocating.
TEST_P(StatusVectorInsert, PlacesCopiesBetweenTheNeighbours) {
    kyerr::Status status;
    StatusVector<char> vector;
    // Three single inserts leave length 3 and capacity 8, the starting point for each row.
    vector.insert(0, 1, 'a', status);
    vector.insert(1, 1, 'b', status);
    vector.insert(2, 1, 'c', status);
    vector.insert(GetParam().position, GetParam().count, 'X', status);
    EXPECT_EQ(std::string(vector.begin(), vector.end()), GetParam().expected);
    EXPECT_EQ(status.code, 0);
}

// {3, 5} fills the 8 slots exactly and stays in place; {0, 6} needs 9 and is the smallest count
// that reallocates. A count of 0 returns before anything moves.
INSTANTIATE_TEST_SUITE_P(Table, StatusVectorInsert,
                         ::testing::Values(InsertCase{0, 2, "XXabc"}, InsertCase{1, 1, "aXbc"},
                                           InsertCase{3, 5, "abcXXXXX"}, InsertCase{0, 6, "XXXXXXabc"},
                                           InsertCase{2, 7, "abXXXXXXXc"}, InsertCase{1, 0, "abc"}));

// The value is passed by reference and may point into the vector itself, so both insert paths must
// read it before its slot is moved from. Strings of 40 characters are too long for the inline
// buffer of common standard libraries, so a moved-from source would be noticed.
TEST(StatusVectorTest, InsertingAnElementOfItself) {
    kyerr::Status status;
    StatusVector<std::string> vector;
    vector.insert(0, 1, std::string(40, 'f'), status);
    vector.insert(1, 1, std::string(40, 's'), status);
    // 2 + 2 fits in 8 and vector[1] lies in the tail that shifts right, so insert() copies the
    // value first.
    vector.insert(0, 2, vector[1], status);  // in place: the value moves during the insert
    ASSERT_EQ(vector.size(), 4u);
    EXPECT_EQ(vector[0], std::string(40, 's'));
    EXPECT_EQ(vector[1], std::string(40, 's'));
    EXPECT_EQ(vector[2], std::string(40, 'f'));
    // 4 + 10 exceeds 8. Here the new elements are constructed in the new array before the old ones
    // are moved, so the reference stays valid without an extra copy.
    vector.insert(4, 10, vector[2], status);  // reallocating
    ASSERT_EQ(vector.size(), 14u);
    EXPECT_EQ(vector[13], std::string(40, 'f'));
}

// StatusString declares move operations, which leaves this struct movable but not copyable. A
// vector of it can grow through push_back(), while insert() and resize() would need copies.
struct Entry {
    StatusString name;
    StatusString value;
};

TEST(StatusVectorTest, MoveOnlyElements) {
    kyerr::Status status;
    StatusVector<Entry> entries;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "name" + std::to_string(i);
        entries.push_back(Entry{StatusString(name.c_str(), status), StatusString("value", status)}, status);
    }
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries.capacity(), 27u);  // 8, 12, 18, 27
    EXPECT_STREQ(entries[0].name.c_str(), "name0");
    EXPECT_STREQ(entries[19].name.c_str(), "name19");
    EXPECT_STREQ(entries[19].value.c_str(), "value");
    // Moving the vector must leave the source with length 0, so that the elements have one owner.
    StatusVector<Entry> moved(std::move(entries));
    EXPECT_EQ(moved.size(), 20u);
    EXPECT_EQ(entries.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(status.code, 0);
}

// Eight entries fill the first capacity exactly, so the ninth has to allocate. That happens before
// any element is moved, and the unchanged data pointer shows that the old array is still in use.
TEST(StatusVectorTest, AllocationFailureLeavesVectorAsItWas) {
    kyerr::Status status;
    StatusVector<Entry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back(Entry{StatusString("n", status), StatusString("v", status)}, status);
    // Built ahead of the guard because its two strings allocate through the same non-throwing
    // operator and would be refused as well.
    Entry extra{StatusString("extra", status), StatusString("v", status)};
    const Entry* before = entries.data();
    {
        NothrowNewFailure failure;
        entries.push_back(std::move(extra), status);
    }
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries.capacity(), 8u);
    EXPECT_EQ(entries.data(), before);
    EXPECT_STREQ(entries[7].name.c_str(), "n");
    expectContainerFailure(status);
    // The status now holds an error: nothing more happens.
    entries.push_back(Entry{}, status);
    EXPECT_EQ(entries.size(), 8u);
}

// A quarter of the size_t range, at 8 bytes an element, has a byte size that would wrap.
// insertConstructed() compares with the largest element count first, so it reports the failure
// without calling operator new.
TEST(StatusVectorTest, SizeBeyondTheAddressRangeIsAnAllocationFailure) {
    kyerr::Status status;
    StatusVector<uint64_t> vector;
    vector.insert(0, 2, 7, status);
    const int attempts = kyhpx_test::nothrowAttempts();
    vector.insert(1, std::numeric_limits<size_t>::max() / 4, 1, status);
    EXPECT_EQ(kyhpx_test::nothrowAttempts(), attempts);
    EXPECT_EQ(vector.size(), 2u);
    expectContainerFailure(status);
}

// The vector starts with 3 elements and capacity 8. Calls that would fit, grow or shrink it must
// all stop at the status check.
TEST(StatusVectorTest, ErroredStatusChangesNothing) {
    kyerr::Status ok;
    StatusVector<int> vector;
    vector.resize(3, 5, ok);
    kyerr::Status failed;
    ASSERT_TRUE(failed.setCode(-52008));
    vector.insert(0, 1, 1, failed);
    vector.push_back(2, failed);
    // Shrinking needs no memory, yet it is skipped too: the size stays 3.
    vector.resize(0, 0, failed);
    vector.resize(100, 0, failed);
    EXPECT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector.capacity(), 8u);
    EXPECT_EQ(failed.code, -52008);
    EXPECT_EQ(failed.description, nullptr);
}

// A shrinking resize ignores its value, so the two remaining elements are still "x". Clearing
// destroys the elements but keeps the 8 slots for reuse.
TEST(StatusVectorTest, ResizeShrinksAndClearDestroys) {
    kyerr::Status status;
    StatusVector<std::string> vector;
    vector.resize(5, "x", status);
    vector.resize(2, "y", status);
    EXPECT_EQ(vector.size(), 2u);
    EXPECT_EQ(vector[1], "x");
    vector.clear();
    EXPECT_EQ(vector.size(), 0u);
    EXPECT_EQ(vector.capacity(), 8u);
}

}  // namespace
