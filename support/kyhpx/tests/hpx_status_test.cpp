// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyhpx/hpx_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "failing_new.h"
#include "kyerr/description.h"

namespace {

using kyhpx::HpxStatus;
using kyhpx_test::NothrowNewFailure;

// Source files are named relative to the tree (the build maps __FILE__), so
// no path of the build machine reaches a status.
const std::string kAllocationSource = "support/kyhpx/src/memoryAllocation.cpp";

// How the allocation layer stores a path: over 100 characters it keeps the
// first 49, "..", and the last 49.
std::string stored(const std::string& path) {
    // 49 + 2 + 49 is 100, so a shortened path just fills the limit. The path in kAllocationSource
    // is shorter than that and comes back unchanged.
    return path.size() <= 100 ? path : path.substr(0, 49) + ".." + path.substr(path.size() - 49);
}

// structSize must hold the full size from the start, because setHpxError() writes the location
// fields only when the record claims to be that large.
TEST(HpxStatusTest, FreshRecord) {
    const HpxStatus status = kyhpx::makeHpxStatus();
    EXPECT_EQ(status.structSize, 216u);
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(status.component, "");
    EXPECT_STREQ(status.file, "");
    EXPECT_EQ(status.line, 0u);
}

struct PathCase {
    size_t length;
    std::string expected;  // empty: stored unchanged
};
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << "length_" << c.length; }

class SetHpxErrorPath : public ::testing::TestWithParam<PathCase> {};

// The path repeats the alphabet, so the letters on each side of the ".." show exactly where it was
// cut.
TEST_P(SetHpxErrorPath, LongPathsKeepBothEnds) {
    std::string path;
    for (size_t i = 0; i < GetParam().length; ++i) path += static_cast<char>('a' + i % 26);
    HpxStatus status = kyhpx::makeHpxStatus();
    // A nonzero value that a full-size record must have reset to 0 when the error is taken.
    status.extra = 99;
    EXPECT_TRUE(kyhpx::setHpxError(status, -52006, "satclk", path.c_str(), 77));
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(std::string(status.file), GetParam().expected.empty() ? path : GetParam().expected);
    EXPECT_LE(std::strlen(status.file), 100u);
    EXPECT_EQ(status.line, 77u);
    EXPECT_EQ(status.extra, 0);
}

// 100 is the last length stored whole. At 101 the kept tail starts at index 101 - 49 = 52, which
// is 2 * 26 and so an 'a'; at 129 it starts at index 80, which is 3 * 26 + 2 and so a 'c'.
INSTANTIATE_TEST_SUITE_P(
    Table, SetHpxErrorPath,
    ::testing::Values(PathCase{0, ""}, PathCase{99, ""}, PathCase{100, ""},
                      PathCase{101, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw..abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw"},
                      PathCase{129, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw..cdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxy"}));

// A positive code on a record at 0 is stored with its location just like a negative one. The 13
// letters are cut to 9 plus the terminator.
TEST(HpxStatusTest, ComponentKeepsNineCharacters) {
    HpxStatus status = kyhpx::makeHpxStatus();
    EXPECT_TRUE(kyhpx::setHpxError(status, 4, "componentname", "f.cpp", 1));
    EXPECT_STREQ(status.component, "component");
}

// With a structSize below the full size, setHpxError() returns right after storing the code. The
// object here is really full size, so the old values can be checked for stray writes.
TEST(HpxStatusTest, ShortRecordStoresOnlyTheCode) {
    HpxStatus status = kyhpx::makeHpxStatus();
    status.structSize = 100;
    // The counts include the terminators, 3 + 1 and 7 + 1.
    std::memcpy(status.component, "old", 4);
    std::memcpy(status.file, "old.cpp", 8);
    status.line = 5;
    status.extra = 9;
    EXPECT_TRUE(kyhpx::setHpxError(status, -52000, "satclk", "new.cpp", 342));
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.component, "old");
    EXPECT_STREQ(status.file, "old.cpp");
    EXPECT_EQ(status.line, 5u);
    EXPECT_EQ(status.extra, 9);
}

struct HpxPrecedenceCase {
    int64_t initial;
    int64_t proposed;
    bool taken;
};
std::ostream& operator<<(std::ostream& os, const HpxPrecedenceCase& c) {
    return os << c.initial << "_to_" << c.proposed;
}

class SetHpxErrorPrecedence : public ::testing::TestWithParam<HpxPrecedenceCase> {};

// A refused code must leave the whole record alone, which is why the file is checked along with
// the code.
TEST_P(SetHpxErrorPrecedence, FollowsTheStatusRule) {
    HpxStatus status = kyhpx::makeHpxStatus();
    status.code = GetParam().initial;
    EXPECT_EQ(kyhpx::setHpxError(status, GetParam().proposed, "satclk", "p.cpp", 3), GetParam().taken);
    EXPECT_EQ(status.code, GetParam().taken ? GetParam().proposed : GetParam().initial);
    EXPECT_STREQ(status.file, GetParam().taken ? "p.cpp" : "");
}

// A record at 0 takes any nonzero code, a positive code gives way only to a negative one, and a
// negative code stays. The last row does not fit in 32 bits and would come back changed if the
// code were narrowed.
INSTANTIATE_TEST_SUITE_P(Table, SetHpxErrorPrecedence,
                         ::testing::Values(HpxPrecedenceCase{0, 0, false}, HpxPrecedenceCase{0, 2, true},
                                           HpxPrecedenceCase{0, -52000, true}, HpxPrecedenceCase{2, 3, false},
                                           HpxPrecedenceCase{2, -52000, true},
                                           HpxPrecedenceCase{-52006, -52000, false},
                                           HpxPrecedenceCase{-52006, 1, false},
                                           HpxPrecedenceCase{0, -5000000000ll, true}));

TEST(AllocateArrayTest, AllocatesUnderCleanStatus) {
    HpxStatus status = kyhpx::makeHpxStatus();
    char* array = kyhpx::allocateArray(64, status);
    ASSERT_NE(array, nullptr);
    std::memset(array, 'x', 64);
    kyhpx::freeArray(array);
    EXPECT_EQ(status.code, 0);
}

// The record gets the layer's fixed line number 342, not the position of the allocation in the
// source, and extra is cleared from 5 to 0.
TEST(AllocateArrayTest, FailureRecordsTheLayersLocation) {
    HpxStatus status = kyhpx::makeHpxStatus();
    status.extra = 5;
    {
        NothrowNewFailure failure;
        EXPECT_EQ(kyhpx::allocateArray(64, status), nullptr);
    }
    EXPECT_EQ(status.code, -52000);
    EXPECT_STREQ(status.component, "satclk");
    EXPECT_EQ(std::string(status.file), stored(kAllocationSource));
    EXPECT_EQ(status.line, 342u);
    EXPECT_EQ(status.extra, 0);
}

// The attempt counter separates a call that was skipped from one that was tried and failed; both
// return null.
TEST(AllocateArrayTest, ExistingErrorAllocatesNothing) {
    HpxStatus status = kyhpx::makeHpxStatus();
    status.code = -52006;
    const int before = kyhpx_test::nothrowAttempts();
    EXPECT_EQ(kyhpx::allocateArray(64, status), nullptr);
    EXPECT_EQ(kyhpx_test::nothrowAttempts(), before);
    EXPECT_EQ(status.code, -52006);
    EXPECT_STREQ(status.file, "");
}

// This overload allocates under a temporary HpxStatus and then writes that record's location into
// the caller's description. The exact text pins the member order: file and line first, then
// component.
TEST(AllocateUnderStatusTest, FailureUnderFreshStatus) {
    kyerr::Status status;
    {
        NothrowNewFailure failure;
        EXPECT_EQ(kyhpx::allocateArray(64, status), nullptr);
    }
    EXPECT_EQ(status.code, -52000);
    ASSERT_NE(status.description, nullptr);
    EXPECT_EQ(std::string(status.description),
              "{\"file\":\"" + stored(kAllocationSource) + "\",\"line\":342,\"component\":\"satclk\"}");
    // The bridge passes on only a code, file, line and component, so unlike a container failure
    // this one has no constant name.
    EXPECT_EQ(kyerr::desc::findMember(status.description, "error_constant"), nullptr);
}

// The warning is first copied into the temporary record, where the failure then overwrites it.
// None of the warning's members may remain beside the new ones.
TEST(AllocateUnderStatusTest, FailureReplacesAWarningAndItsLocation) {
    kyerr::Status status;
    ASSERT_TRUE(status.setError(3, kyerr::ErrorLocation{"warn.cpp", 12, "kydirz", "someWarning"}));
    {
        NothrowNewFailure failure;
        EXPECT_EQ(kyhpx::allocateArray(64, status), nullptr);
    }
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(std::string(status.description),
              "{\"file\":\"" + stored(kAllocationSource) + "\",\"line\":342,\"component\":\"satclk\"}");
}

// After a successful allocation the temporary record still holds the warning, and the bridge
// offers code 3 back to a status that already has it. The description must not gain a second set
// of location members from that.
TEST(AllocateUnderStatusTest, SuccessUnderWarningKeepsTheWarning) {
    kyerr::Status status;
    ASSERT_TRUE(status.setError(3, kyerr::ErrorLocation{"warn.cpp", 12, "satclk", "someWarning"}));
    const std::string before = status.description;
    char* array = kyhpx::allocateArray(16, status);
    ASSERT_NE(array, nullptr);
    kyhpx::freeArray(array);
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(std::string(status.description), before);
}

// The error is carried into the temporary record, so the inner allocateArray() returns null before
// trying to allocate, and the original location survives the way back.
TEST(AllocateUnderStatusTest, ExistingErrorAllocatesNothingAndKeepsDescription) {
    kyerr::Status status;
    ASSERT_TRUE(status.setError(-52006, kyerr::ErrorLocation{"nf.cpp", 8, "satclk", "kyhpxerr_resourceNotFound"}));
    const std::string before = status.description;
    const int attempts = kyhpx_test::nothrowAttempts();
    EXPECT_EQ(kyhpx::allocateArray(16, status), nullptr);
    EXPECT_EQ(kyhpx_test::nothrowAttempts(), attempts);
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(std::string(status.description), before);
}

TEST(AllocateUnderStatusTest, MembersThatDoNotFitAreDropped) {
    // A host-sized buffer that cannot grow: the 256-byte reserve is refused,
    // so the code is recorded without members.
    struct Fixed {
        // Size 0 frees the buffer; any other size succeeds only if the buffer already holds it. A
        // request for 256 bytes against a capacity of 16 therefore fails.
        static bool reallocate(KyStatusRecord* record, int32_t size) {
            if (size == 0) {
                delete[] record->description;
                record->description = nullptr;
                record->capacity = 0;
                return true;
            }
            return static_cast<uint32_t>(size) <= record->capacity;
        }
    };
    KyStatusRecord record{0, 16, &Fixed::reallocate, new char[16]};
    kyerr::desc::setText(record.description, 16, "{}");
    kyerr::Status& status = kyerr::Status::fromRecord(&record);
    {
        NothrowNewFailure failure;
        EXPECT_EQ(kyhpx::allocateArray(64, status), nullptr);
    }
    EXPECT_EQ(record.code, -52000);
    // The code is stored although its location could not be, and the text is still a complete
    // empty object.
    EXPECT_STREQ(record.description, "{}");
    // The status above is only a reference to this record, so no destructor releases the buffer.
    // The record's own callback frees it.
    Fixed::reallocate(&record, 0);
}

}  // namespace
