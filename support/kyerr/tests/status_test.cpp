// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyerr/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "buffer_failure.h"
#include "printable.h"
#include <ostream>
#include "kyerr/description.h"
#include "kyerr/error_constants.h"

namespace {

using kyerr::Status;
using kyerr_test::BufferAllocationFailure;

// The fourth field is the text that setError writes as error_constant. The numeric code is passed
// separately, so the two are independent inputs.
const kyerr::ErrorLocation kReaderLocation{"support/kydirz/src/stdpath_util.cpp", 249, "satclk",
                                           "kyhpxerr_osFault"};

// Maps a null description to a visible marker, because building a std::string from a null pointer
// is undefined.
std::string text(const Status& status) { return status.description ? status.description : "<null>"; }

// Checks the buffer invariant: text, NUL, only zero bytes, sentinel last.
void expectBufferInvariant(const KyStatusRecord& status) {
    // A failed ASSERT returns from this helper but not from the test that called it, so the test's
    // later lines still run.
    ASSERT_NE(status.description, nullptr);
    ASSERT_GE(status.capacity, 2u);
    // The scan is bounded by capacity, so a buffer that lost its NUL gives length == capacity and
    // fails the next check instead of being read past its end.
    const size_t length = strnlen(status.description, status.capacity);
    // The NUL may not sit on the last byte, which belongs to the sentinel. With capacity 512 the
    // longest text is therefore 510 characters.
    ASSERT_LT(length + 1, status.capacity);
    // Starts at the NUL and stops one byte before the sentinel, so leftovers of an earlier, longer
    // text would show up here.
    for (size_t i = length; i + 1 < status.capacity; ++i)
        ASSERT_EQ(status.description[i], '\0') << "byte " << i;
    EXPECT_EQ(status.description[status.capacity - 1], 'J');
}

// A host's own allocator: exact sizes from new[], so it can be told apart
// from the plug-in's and its buffers must come back to it.
struct HostAllocator {
    // Both counters are static and outlive a test, so a test that checks them sets them to zero
    // first.
    static int calls;
    static int frees;
    // Follows the contract of the record's reallocate callback: 0 releases the buffer, a negative
    // size is refused, a size that already fits changes nothing, and a larger one moves the text
    // to a new buffer. Unlike defaultReallocate it does not round, which lets a test recognise its
    // buffers by their capacity.
    static bool reallocate(KyStatusRecord* status, int32_t newSize) {
        ++calls;
        if (newSize == 0) {
            // Counts real buffers only, so releasing an empty record leaves the counter unchanged.
            if (status->description) ++frees;
            delete[] status->description;
            status->description = nullptr;
            status->capacity = 0;
            return true;
        }
        // Must come before the unsigned comparison below, where -1 would turn into 4294967295 and
        // look like a huge valid request.
        if (newSize < 0) return false;
        if (static_cast<uint32_t>(newSize) <= status->capacity) return true;
        char* buffer = new char[newSize];
        // new char[] leaves the bytes uninitialised; this makes the buffer a valid empty string
        // before setText receives it.
        buffer[0] = '\0';
        // The old text is read here, so the old buffer can be deleted only afterwards. A record
        // without a buffer starts as an empty object.
        kyerr::desc::setText(buffer, static_cast<size_t>(newSize),
                             status->description ? status->description : "{}");
        delete[] status->description;
        status->description = buffer;
        status->capacity = static_cast<uint32_t>(newSize);
        return true;
    }
};
int HostAllocator::calls = 0;
int HostAllocator::frees = 0;

// Owns a record the way a host would: it starts without a buffer, and whatever buffer it ends up
// with goes back through HostAllocator when the object leaves scope.
struct HostRecord {
    HostRecord() : record{0, 0, &HostAllocator::reallocate, nullptr} {}
    ~HostRecord() {
        if (record.description) HostAllocator::reallocate(&record, 0);
    }
    // Gives a Status view of the same record, not a copy: changes made through it are visible in
    // record.
    Status& status() { return Status::fromRecord(&record); }
    KyStatusRecord record;
};

TEST(StatusTest, FreshStatusIsEmptySuccess) {
    Status status;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.capacity, 0u);
    EXPECT_EQ(status.reallocate, &kyerr::defaultReallocate);
    EXPECT_EQ(status.description, nullptr);
    // Setting 0 on a fresh status is not a change, so it returns false and creates no buffer.
    EXPECT_FALSE(status.setCode(0));
    EXPECT_EQ(status.description, nullptr);
    EXPECT_FALSE(status.isError());
    EXPECT_FALSE(status.isWarning());
}

// taken is the expected return value of setCode; final equals proposed when taken is true and
// initial otherwise.
struct PrecedenceCase {
    int32_t initial;
    int32_t proposed;
    bool taken;
    int32_t final;
};
// GoogleTest uses this operator to print the parameter, for example 5_to_-52006.
std::ostream& operator<<(std::ostream& os, const PrecedenceCase& c) {
    return os << c.initial << "_to_" << c.proposed;
}

class SetCodePrecedence : public ::testing::TestWithParam<PrecedenceCase> {};

// A code that is taken resets the text to {}, since the old text described the old code; a refused
// code leaves the text as it was. Going from 5 to -52006 gives {}, while going from 5 to 6 keeps
// the kept member.
TEST_P(SetCodePrecedence, FollowsPrecedenceAndResetsDescriptionOnChange) {
    const PrecedenceCase& c = GetParam();
    Status status;
    // Written directly so that the starting code does not itself depend on the setCode rule under
    // test.
    status.code = c.initial;
    // The status needs a buffer beforehand, because setCode does not create one and the reset to
    // {} would not be visible.
    ASSERT_NE(status.setDescription("{\"kept\":1}"), nullptr);
    EXPECT_EQ(status.setCode(c.proposed), c.taken);
    EXPECT_EQ(status.code, c.final);
    EXPECT_EQ(text(status), c.taken ? "{}" : "{\"kept\":1}");
    expectBufferInvariant(status);
}

// The rows cover the whole order: 0 gives way to any other code, a positive warning gives way only
// to a negative error, and an error gives way to nothing, not even to another error.
INSTANTIATE_TEST_SUITE_P(Table, SetCodePrecedence,
                         ::testing::Values(PrecedenceCase{0, 0, false, 0}, PrecedenceCase{0, 5, true, 5},
                                           PrecedenceCase{0, -1, true, -1},
                                           PrecedenceCase{5, -52006, true, -52006},
                                           PrecedenceCase{5, 6, false, 5}, PrecedenceCase{5, 0, false, 5},
                                           PrecedenceCase{-1, 5, false, -1},
                                           PrecedenceCase{-52006, -52008, false, -52006},
                                           PrecedenceCase{-1, 0, false, -1}));

// The whole string is compared because member order is part of the result: constant, file, line,
// component.
TEST(StatusTest, SetErrorOnFreshStatusWritesFourMembersInOrder) {
    Status status;
    bool complete = false;
    EXPECT_TRUE(status.setError(kyerr::kyhpxerr_osFault, kReaderLocation, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(status.code, -52008);
    EXPECT_EQ(status.capacity, 512u);
    EXPECT_EQ(text(status),
              "{\"error_constant\":\"kyhpxerr_osFault\",\"file\":\"support/kydirz/src/stdpath_util.cpp\","
              "\"line\":249,\"component\":\"satclk\"}");
    expectBufferInvariant(status);
}

// A null component drops its member entirely instead of writing an empty one, and the line is
// written as a signed number.
TEST(StatusTest, SetErrorWithoutComponentWritesThreeMembers) {
    Status status;
    EXPECT_TRUE(status.setError(-52005, kyerr::ErrorLocation{"a.cpp", -3, nullptr, "kyhpxerr_invalidParameter"}));
    EXPECT_EQ(text(status), "{\"error_constant\":\"kyhpxerr_invalidParameter\",\"file\":\"a.cpp\",\"line\":-3}");
}

// An error displaces a warning together with its text, but a second error changes neither code nor
// text.
TEST(StatusTest, SetErrorReplacesWarningAndKeepsFirstError) {
    Status status;
    ASSERT_TRUE(status.setCode(5));
    ASSERT_NE(status.setDescription("{\"warning\":true}"), nullptr);
    EXPECT_TRUE(status.setError(kyerr::kyhpxerr_osFault, kReaderLocation));
    const std::string first = text(status);
    EXPECT_EQ(kyerr::desc::findMember(status.description, "warning"), nullptr);

    bool complete = false;
    // The return value says whether the code was taken, while complete says whether text was lost.
    // A refused error loses nothing, hence false together with true.
    EXPECT_FALSE(status.setError(-52024, kyerr::ErrorLocation{"b.cpp", 1, "satclk", "kyhpxerr_communicationsFault"},
                                 &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(status.code, -52008);
    EXPECT_EQ(text(status), first);
}

// The code must survive even when there is no memory for its description. complete starts as true
// so that the false seen afterwards must have been written by setError.
TEST(StatusTest, SetErrorKeepsCodeWhenBufferCannotBeMade) {
    Status status;
    bool complete = true;
    {
        // The inner scope ends the simulated failure before the checks run.
        BufferAllocationFailure failure;
        EXPECT_TRUE(status.setError(kyerr::kyhpxerr_osFault, kReaderLocation, &complete));
    }
    EXPECT_FALSE(complete);
    EXPECT_EQ(status.code, -52008);
    EXPECT_EQ(status.description, nullptr);
    EXPECT_EQ(status.capacity, 0u);
}

// A 700-character path cannot fit in the first 512 bytes, so the buffer has to grow while members
// are being written, and the line and component must still land after it.
TEST(StatusTest, SetErrorWithLongFileGrowsAndStaysComplete) {
    Status status;
    const std::string file(700, 'f');
    bool complete = false;
    EXPECT_TRUE(status.setError(-52006, kyerr::ErrorLocation{file.c_str(), 7, "satclk", "kyhpxerr_resourceNotFound"},
                                &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(status.capacity, 1024u);
    // The result is a pointer with a count, so the string is built from both and not from a
    // terminator.
    const kyerr::desc::RawString raw =
        kyerr::desc::readString(kyerr::desc::findMember(status.description, "file"), "");
    EXPECT_EQ(std::string(raw.characters, raw.count), file);
    EXPECT_EQ(kyerr::desc::readInteger(kyerr::desc::findMember(status.description, "line"), 0), 7);
    expectBufferInvariant(status);
}

// One allocation is allowed and the growth to 1024 is refused. The code is still taken, so
// setError returns true and only complete reports the loss. The short line and component would
// have fitted, yet they are left out too.
TEST(StatusTest, SetErrorReportsIncompleteWhenGrowthFails) {
    Status status;
    const std::string file(700, 'f');
    bool complete = true;
    {
        BufferAllocationFailure failure(1);  // the first 512-byte buffer only
        EXPECT_TRUE(status.setError(-52006,
                                    kyerr::ErrorLocation{file.c_str(), 7, "satclk", "kyhpxerr_resourceNotFound"},
                                    &complete));
    }
    EXPECT_FALSE(complete);
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(status.capacity, 512u);
    // The member that did not fit and all that follow are dropped.
    EXPECT_EQ(text(status), "{\"error_constant\":\"kyhpxerr_resourceNotFound\"}");
}

// textLength must be at least 8, the size of the JSON wrapper built around the filler; a smaller
// value would wrap around in the subtraction.
struct BufferSizeCase {
    size_t textLength;
    uint32_t capacity;
};
std::ostream& operator<<(std::ostream& os, const BufferSizeCase& c) { return os << "length_" << c.textLength; }

class DescriptionBufferSize : public ::testing::TestWithParam<BufferSizeCase> {};

TEST_P(DescriptionBufferSize, RoundsToPowersOfTwoFrom512) {
    const BufferSizeCase& c = GetParam();
    // The opening part takes 6 characters and the closing part 2, so length 510 needs 502 filler
    // characters.
    std::string description = "{\"v\":\"" + std::string(c.textLength - 8, 'x') + "\"}";
    ASSERT_EQ(description.size(), c.textLength);
    Status status;
    // On success the returned pointer addresses the last character of the text, not the NUL, which
    // is the place where another member could go in.
    char* last = status.setDescription(description.c_str());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, '}');
    EXPECT_EQ(last, status.description + c.textLength - 1);
    EXPECT_EQ(status.capacity, c.capacity);
    EXPECT_EQ(text(status), description);
    expectBufferInvariant(status);
}

// A text needs its length plus 2 bytes, for the NUL and the sentinel, rounded up to a power of
// two. Length 510 needs exactly 512, 511 needs 513 and so gets 1024, and 5000 needs 5002 and gets
// 8192.
INSTANTIATE_TEST_SUITE_P(Table, DescriptionBufferSize,
                         ::testing::Values(BufferSizeCase{10, 512}, BufferSizeCase{510, 512},
                                           BufferSizeCase{511, 1024}, BufferSizeCase{600, 1024},
                                           BufferSizeCase{1022, 1024}, BufferSizeCase{1023, 2048},
                                           BufferSizeCase{5000, 8192}));

// The first text has 592 + 8 = 600 characters and gets 1024 bytes. The new member adds 510, giving
// 1110 characters, which with the 2 extra bytes no longer fit, so the buffer doubles to 2048.
TEST(StatusTest, MemberThatDoesNotFitDoublesTheBuffer) {
    Status status;
    const std::string description = "{\"v\":\"" + std::string(592, 'x') + "\"}";
    ASSERT_NE(status.setDescription(description.c_str()), nullptr);
    ASSERT_EQ(status.capacity, 1024u);
    const std::string value(500, 'y');
    // The insertion point is the closing brace. The grow handler may replace the buffer during the
    // write, which makes older pointers into it stale, so the code continues with the returned
    // pointer to the new closing brace.
    char* end = kyerr::desc::writeString(status.endInsertionPoint(2), "more", value.c_str(),
                                         kyerr::growHandlerFor(status));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '}');
    EXPECT_EQ(status.capacity, 2048u);
    EXPECT_EQ(text(status), description.substr(0, description.size() - 1) + ",\"more\":\"" + value + "\"}");
    expectBufferInvariant(status);
}

// grow doubles the capacity and translates a position into the new buffer. The brace is at offset
// 6 both before and after, but the old pointer must not be used once grow has succeeded.
TEST(StatusTest, GrowKeepsThePositionsOffset) {
    Status status;
    ASSERT_NE(status.setDescription("{\"a\":1}"), nullptr);
    char* brace = status.endInsertionPoint(2);
    ASSERT_EQ(brace, status.description + 6);
    char* moved = status.grow(brace);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_EQ(moved, status.description + 6);
    EXPECT_EQ(text(status), "{\"a\":1}");
    {
        // When growth fails, grow returns null and leaves buffer, capacity and text alone, so
        // moved still points into a live buffer.
        BufferAllocationFailure failure;
        EXPECT_EQ(status.grow(moved), nullptr);
    }
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_EQ(text(status), "{\"a\":1}");
}

// On a fresh status the call first creates {} and returns its brace at offset 1.
TEST(StatusTest, EndInsertionPointNeedsAnObjectAndABoundedReserve) {
    Status status;
    char* brace = status.endInsertionPoint(2);
    ASSERT_NE(brace, nullptr);
    EXPECT_EQ(text(status), "{}");
    EXPECT_EQ(brace, status.description + 1);
    // Sizes go to the allocator as int32_t, and this reserve plus the two characters already
    // present exceeds INT32_MAX. The request is refused and the buffer stays as it is.
    EXPECT_EQ(status.endInsertionPoint(0x7FFFFFFEu), nullptr);
    EXPECT_EQ(status.capacity, 512u);

    // None of the next three texts is accepted: a bare string, an object that is not closed, and
    // an object behind a leading space, which is not skipped.
    ASSERT_NE(status.setDescription("\"just text\""), nullptr);
    EXPECT_EQ(status.endInsertionPoint(2), nullptr);
    ASSERT_NE(status.setDescription("{\"open\":"), nullptr);
    EXPECT_EQ(status.endInsertionPoint(2), nullptr);
    ASSERT_NE(status.setDescription(" {}"), nullptr);
    EXPECT_EQ(status.endInsertionPoint(2), nullptr);
}

// The text has 11 characters and fits in 512 bytes, but reserving 1000 more forces 1024 in
// advance. The pointer is taken after that growth and addresses the brace at offset 10.
TEST(StatusTest, EndInsertionPointReservesCapacity) {
    Status status;
    ASSERT_NE(status.setDescription("{\"a\":[1,2]}"), nullptr);
    char* brace = status.endInsertionPoint(1000);
    ASSERT_NE(brace, nullptr);
    EXPECT_EQ(status.capacity, 1024u);
    EXPECT_EQ(brace, status.description + 10);
}

// capacity is the value expected after the request, including requests that fail.
struct ReallocateCase {
    uint32_t startCapacity;  // 0: no buffer
    int32_t request;
    bool success;
    uint32_t capacity;
};
std::ostream& operator<<(std::ostream& os, const ReallocateCase& c) {
    return os << "capacity_" << c.startCapacity << "_request_" << c.request;
}

class DefaultReallocate : public ::testing::TestWithParam<ReallocateCase> {};

TEST_P(DefaultReallocate, SizesAndKeepsText) {
    const ReallocateCase& c = GetParam();
    Status status;
    if (c.startCapacity) {
        // The start sizes in the table are powers of two from 512 up, so rounding leaves them
        // exact.
        ASSERT_TRUE(kyerr::defaultReallocate(&status, static_cast<int32_t>(c.startCapacity)));
        ASSERT_EQ(status.capacity, c.startCapacity);
        ASSERT_NE(status.setDescription("{\"t\":1}"), nullptr);
    }
    const char* before = status.description;
    EXPECT_EQ(kyerr::defaultReallocate(&status, c.request), c.success);
    EXPECT_EQ(status.capacity, c.capacity);
    // Reached when a buffer was released and also when none was ever made, as with a request of -1
    // on an empty status.
    if (c.capacity == 0) {
        EXPECT_EQ(status.description, nullptr);
        return;
    }
    // An unchanged capacity must mean the very same buffer: a smaller request neither shrinks nor
    // moves it.
    if (c.capacity == c.startCapacity) {
        EXPECT_EQ(status.description, before);
    }
    EXPECT_EQ(text(status), c.startCapacity ? "{\"t\":1}" : "{}");
    expectBufferInvariant(status);
}

// The request counts the whole buffer, with NUL and sentinel included, so 512 stays 512 and 513
// becomes 1024. Zero releases, and a negative request fails without disturbing an existing buffer.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultReallocate,
    ::testing::Values(ReallocateCase{0, 0, true, 0}, ReallocateCase{512, 0, true, 0},
                      ReallocateCase{0, 1, true, 512}, ReallocateCase{0, 4, true, 512},
                      ReallocateCase{0, 512, true, 512}, ReallocateCase{0, 513, true, 1024},
                      ReallocateCase{0, 4096, true, 4096}, ReallocateCase{0, 4097, true, 8192},
                      ReallocateCase{512, 100, true, 512}, ReallocateCase{512, 512, true, 512},
                      ReallocateCase{512, 600, true, 1024}, ReallocateCase{0, -1, false, 0},
                      ReallocateCase{1024, -5, false, 1024}));

// 600 exceeds the current 512, so a new buffer is needed; the old one may be given up only once
// that has succeeded.
TEST(StatusTest, DefaultReallocateKeepsOldBufferWhenMallocFails) {
    Status status;
    ASSERT_NE(status.setDescription("{\"t\":1}"), nullptr);
    const char* before = status.description;
    BufferAllocationFailure failure;
    EXPECT_FALSE(kyerr::defaultReallocate(&status, 600));
    EXPECT_EQ(status.description, before);
    EXPECT_EQ(status.capacity, 512u);
    EXPECT_EQ(text(status), "{\"t\":1}");
}

// Both statuses use the same allocator, so the buffer itself changes hands without a copy. The
// source keeps its code but loses its description and capacity, so it no longer owns the buffer.
TEST(StatusTest, MergeFromMovesBufferBetweenPluginStatuses) {
    Status source;
    ASSERT_TRUE(source.setError(kyerr::kyhpxerr_osFault, kReaderLocation));
    // Saved before the merge, because source.description is null afterwards.
    const char* buffer = source.description;
    const std::string description = text(source);

    Status target;
    ASSERT_TRUE(target.setCode(3));
    ASSERT_NE(target.setDescription("{\"w\":1}"), nullptr);
    bool complete = false;
    EXPECT_TRUE(target.mergeFrom(source, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(target.code, -52008);
    EXPECT_EQ(target.description, buffer);
    EXPECT_EQ(target.capacity, 512u);
    EXPECT_EQ(text(target), description);
    EXPECT_EQ(source.code, -52008);
    EXPECT_EQ(source.description, nullptr);
    EXPECT_EQ(source.capacity, 0u);
}

// The target's earlier error wins, and a refused merge must not take the source's buffer either.
TEST(StatusTest, MergeFromRefusedLeavesBothStatusesAlone) {
    Status source;
    ASSERT_TRUE(source.setError(-52024, kReaderLocation));
    Status target;
    ASSERT_TRUE(target.setCode(-52006));
    ASSERT_NE(target.setDescription("{\"first\":1}"), nullptr);
    EXPECT_FALSE(target.mergeFrom(source));
    EXPECT_EQ(target.code, -52006);
    EXPECT_EQ(text(target), "{\"first\":1}");
    EXPECT_NE(source.description, nullptr);
}

// The allocators differ, so taking over the pointer would later release it through the wrong one.
// mergeFrom copies the text instead and the host keeps its buffer.
TEST(StatusTest, MergeFromHostStatusCopiesTextAndLeavesHostBuffer) {
    HostAllocator::calls = HostAllocator::frees = 0;
    HostRecord host;
    ASSERT_TRUE(host.status().setError(-52024, kReaderLocation));
    const char* hostBuffer = host.record.description;

    Status plugin;
    EXPECT_TRUE(plugin.mergeFrom(host.status()));
    EXPECT_EQ(plugin.code, -52024);
    EXPECT_EQ(text(plugin), std::string(hostBuffer));
    EXPECT_NE(plugin.description, hostBuffer);
    EXPECT_EQ(plugin.capacity, 512u);
    EXPECT_EQ(host.record.description, hostBuffer);
    // Checked while host is still alive; its destructor adds a free of its own later.
    EXPECT_EQ(HostAllocator::frees, 0);
}

// The opposite direction: the target's own callback must supply the buffer. The exact capacity,
// text plus 2, proves this, since defaultReallocate would have given 512.
TEST(StatusTest, MergeIntoHostStatusUsesTheHostsAllocator) {
    HostAllocator::calls = HostAllocator::frees = 0;
    Status plugin;
    ASSERT_TRUE(plugin.setError(kyerr::kyhpxerr_osFault, kReaderLocation));
    const std::string description = text(plugin);
    const char* pluginBuffer = plugin.description;
    {
        HostRecord host;
        bool complete = false;
        EXPECT_TRUE(host.status().mergeFrom(plugin, &complete));
        EXPECT_TRUE(complete);
        EXPECT_EQ(host.record.code, -52008);
        EXPECT_EQ(std::string(host.record.description), description);
        // The host buffer was made by the host's allocator, at the exact size asked.
        EXPECT_EQ(host.record.capacity, description.size() + 2);
        EXPECT_GE(HostAllocator::calls, 1);
        expectBufferInvariant(host.record);
        EXPECT_EQ(plugin.description, pluginBuffer);
    }
    // The inner scope has ended, so the host's destructor has returned its one buffer to the
    // host's allocator.
    EXPECT_EQ(HostAllocator::frees, 1);
}

// Unlike mergeFrom, this copies even when both sides share an allocator, so the source stays
// usable.
TEST(StatusTest, MergeCopyFromKeepsSourceBuffer) {
    Status source;
    ASSERT_TRUE(source.setError(kyerr::kyhpxerr_osFault, kReaderLocation));
    const char* buffer = source.description;
    Status target;
    EXPECT_TRUE(target.mergeCopyFrom(source));
    EXPECT_EQ(target.code, -52008);
    EXPECT_NE(target.description, buffer);
    EXPECT_EQ(text(target), text(source));
    EXPECT_EQ(source.description, buffer);

    // A status may carry a code with no buffer. Merging it passes on the code and leaves the
    // target's description null.
    Status codeOnly;
    codeOnly.setCode(7);
    Status warned;
    EXPECT_TRUE(warned.mergeCopyFrom(codeOnly));
    EXPECT_EQ(warned.code, 7);
    EXPECT_EQ(warned.description, nullptr);
    // target already holds an error, so the warning 7 is refused.
    EXPECT_FALSE(target.mergeCopyFrom(codeOnly));
}

// assign ignores precedence: a warning replaces an error here, which setCode and the merges would
// refuse.
TEST(StatusTest, AssignCopiesUnconditionally) {
    Status source;
    ASSERT_TRUE(source.setCode(4));
    ASSERT_NE(source.setDescription("{\"w\":4}"), nullptr);
    Status target;
    ASSERT_TRUE(target.setError(-52006, kReaderLocation));
    EXPECT_TRUE(target.assign(source));
    EXPECT_EQ(target.code, 4);
    EXPECT_EQ(text(target), "{\"w\":4}");

    // Assigning from a status without text also releases the target's buffer, bringing capacity
    // back to 0.
    Status empty;
    EXPECT_TRUE(target.assign(empty));
    EXPECT_EQ(target.code, 0);
    EXPECT_EQ(target.description, nullptr);
    EXPECT_EQ(target.capacity, 0u);
}

// The text has to be copied before the code is changed, otherwise a failed copy would leave the
// new code without its description.
TEST(StatusTest, AssignFailsWithoutTouchingCodeWhenTextCannotBeCopied) {
    Status source;
    ASSERT_TRUE(source.setError(-52006, kReaderLocation));
    Status target;
    // This creates no buffer, so the assign below has to allocate and runs into the failure.
    target.setCode(2);
    BufferAllocationFailure failure;
    EXPECT_FALSE(target.assign(source));
    EXPECT_EQ(target.code, 2);
    EXPECT_EQ(target.description, nullptr);
}

TEST(StatusTest, SetDescriptionWithNullGivesEmptyObject) {
    Status status;
    char* last = status.setDescription(nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(text(status), "{}");
    EXPECT_EQ(last, status.description + 1);
    EXPECT_EQ(status.capacity, 512u);
}

// The new text has 608 characters and needs 1024 bytes. The allocation must succeed before the old
// text is touched, so a null return means nothing has changed.
TEST(StatusTest, SetDescriptionFailureKeepsOldText) {
    Status status;
    ASSERT_NE(status.setDescription("{\"a\":1}"), nullptr);
    const std::string longText = "{\"v\":\"" + std::string(600, 'x') + "\"}";
    BufferAllocationFailure failure;
    EXPECT_EQ(status.setDescription(longText.c_str()), nullptr);
    EXPECT_EQ(text(status), "{\"a\":1}");
    EXPECT_EQ(status.capacity, 512u);
}

struct WordCase {
    int32_t code;
    const char* word;
};
std::ostream& operator<<(std::ostream& os, const WordCase& c) { return os << c.code; }

class StatusWord : public ::testing::TestWithParam<WordCase> {};

// The sign alone decides the word: zero, positive or negative.
TEST_P(StatusWord, NamesTheKindOfCode) { EXPECT_STREQ(kyerr::statusWord(GetParam().code), GetParam().word); }

// The two INT32 limits check that the sign test holds at both ends of the range.
INSTANTIATE_TEST_SUITE_P(Table, StatusWord,
                         ::testing::Values(WordCase{0, "PASS"}, WordCase{1, "WARN"}, WordCase{-1, "FAIL"},
                                           WordCase{INT32_MAX, "WARN"}, WordCase{INT32_MIN, "FAIL"},
                                           WordCase{kyerr::kysyncerr_invParameter, "FAIL"}));

}  // namespace
