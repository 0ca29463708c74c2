// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyerr/exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "buffer_failure.h"
#include "kyerr/description.h"

namespace {

using kyerr::Exception;
using kyerr::Status;
using kyerr_test::BufferAllocationFailure;

// A std::string can't be built from a null pointer, so a status without a buffer gets a visible
// marker.
std::string text(const Status& status) { return status.description ? status.description : "<null>"; }

// Returns the decoded text of a top-level member, or "<missing>" if it is absent or not a string.
std::string member(const Status& status, const char* name) {
    const kyerr::desc::RawString raw =
        kyerr::desc::readString(kyerr::desc::findMember(status.description, name), "<missing>");
    std::string decoded(raw.count + 1, '\0');
    kyerr::desc::decodeString(raw.characters, raw.count, decoded.data());
    // The buffer has the raw length, which is longer than the decoded text when there are escapes;
    // going through c_str() drops the NULs left at the end.
    return decoded.c_str();
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size is compared first, because the subtraction would wrap around for a tail longer than
    // the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// what() is called through the exception itself and through both of its bases, as a handler for
// any of these types would do. Without a description it must be an empty string, not null.
TEST(ExceptionTest, WhatIsNeverNull) {
    Exception exception;
    const std::exception& standard = exception;
    const kyerr::ExceptionBase& base = exception;
    ASSERT_NE(exception.what(), nullptr);
    EXPECT_STREQ(exception.what(), "");
    EXPECT_STREQ(standard.what(), "");
    EXPECT_STREQ(base.what(), "");

    exception.status().setError(-52005, kyerr::ErrorLocation{"f.cpp", 3, "satclk", "kyhpxerr_invalidParameter"});
    // EXPECT_EQ on two char pointers compares addresses: what() has to return the description
    // buffer itself, not a copy.
    EXPECT_EQ(standard.what(), exception.status().description);
    EXPECT_EQ(base.what(), exception.status().description);
}

// Copying moves the description buffer. The copy must hold the same address as before, while the
// original keeps its code, has a null description and returns "" from what().
TEST(ExceptionTest, CopyTakesTheBufferOver) {
    Exception original;
    ASSERT_TRUE(original.status().setError(-52024, kyerr::ErrorLocation{"f.cpp", 3, "satclk", "kyhpxerr_communicationsFault"}));
    const char* buffer = original.status().description;
    Exception copy(original);
    EXPECT_EQ(copy.code(), -52024);
    EXPECT_EQ(copy.status().description, buffer);
    EXPECT_EQ(original.code(), -52024);
    EXPECT_EQ(original.status().description, nullptr);
    EXPECT_STREQ(original.what(), "");
}

TEST(ExceptionTest, RaiseSyncWritesLocationAndDebugGroup) {
    int line = 0;
    try {
        // The assignment and the macro share one source line so that both see the same __LINE__.
        // Splitting them would make the expected text wrong.
        line = __LINE__; KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "insertPayloadU8"}, {"errno", 5}});
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), -52005);
        // Compares the full text, so the order of the members counts: the four location members
        // first, then the debug group with its own members in the order given.
        EXPECT_EQ(std::string(e.what()),
                  std::string("{\"error_constant\":\"kyhpxerr_invalidParameter\",\"file\":\"") + __FILE__ +
                      "\",\"line\":" + std::to_string(line) +
                      ",\"component\":\"satclk\",\"kysync_debug\":{\"func\":\"insertPayloadU8\",\"errno\":5}}");
        return;
    }
    // Reached only if nothing was thrown, since the handler returns.
    FAIL() << "nothing was thrown";
}

TEST(ExceptionTest, RaiseWithoutGroupAndWithUnsignedMembers) {
    try {
        KYERR_RAISE(kyhpxerr_osFault);
    } catch (const std::exception& e) {
        // Caught as std::exception, the object must still be recognisable as an Exception, so that
        // its status can be reached.
        const auto* raised = dynamic_cast<const Exception*>(&e);
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->code(), -52008);
        EXPECT_EQ(kyerr::desc::findMember(e.what(), "kysync_debug"), nullptr);
        EXPECT_EQ(member(raised->status(), "error_constant"), "kyhpxerr_osFault");
    }
    try {
        kyerr::raise(-52008, kyerr::ErrorLocation{"r.cpp", 249, "satclk", "kyhpxerr_osFault"}, "kydirz_debug",
                     {{"desc", "short read"}, {"filename", std::string("/a\"b")}, {"fileSize", size_t{5000000000}},
                      {"fread_return", 4u}, {"string", static_cast<const char*>(nullptr)}});
    } catch (const Exception& e) {
        // The file size is above 32 bits and must be written in full, the quote in the file name
        // is escaped, and the member with a null string is left out.
        EXPECT_EQ(std::string(e.what()),
                  "{\"error_constant\":\"kyhpxerr_osFault\",\"file\":\"r.cpp\",\"line\":249,\"component\":\"satclk\","
                  "\"kydirz_debug\":{\"desc\":\"short read\",\"filename\":\"/a\\\"b\",\"fileSize\":5000000000,"
                  "\"fread_return\":4}}");
    }
}

// The location members fit in the first 512 bytes, the 1500 characters do not: the buffer doubles
// twice, to 2048. The final scan checks that the text is still well formed after the moves.
TEST(ExceptionTest, DebugGroupGrowsTheBuffer) {
    Status status;
    ASSERT_TRUE(status.setError(-52006, kyerr::ErrorLocation{"g.cpp", 1, "satclk", "kyhpxerr_resourceNotFound"}));
    const std::string message(1500, 'm');
    kyerr::appendDebugGroup(status, "internal_error", {{"api", "errno"}, {"code", 2}, {"string", message}});
    EXPECT_EQ(status.capacity, 2048u);
    EXPECT_TRUE(endsWith(text(status),
                         ",\"internal_error\":{\"api\":\"errno\",\"code\":2,\"string\":\"" + message + "\"}}"));
    EXPECT_NE(kyerr::desc::skipValue(status.description), nullptr);
}

TEST(ExceptionTest, DebugMemberThatCannotFitIsDroppedWithTheRest) {
    Status status;
    ASSERT_TRUE(status.setError(-52006, kyerr::ErrorLocation{"g.cpp", 1, "satclk", "kyhpxerr_resourceNotFound"}));
    const std::string message(1500, 'm');
    {
        // Set up after setError, which needs its first 512 bytes from the normal allocator; from
        // here on growth fails at once. The inner scope puts the allocator back before the checks.
        BufferAllocationFailure failure;
        kyerr::appendDebugGroup(status, "internal_error", {{"api", "errno"}, {"string", message}, {"code", 2}});
    }
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(status.capacity, 512u);
    // "api" was written before the failure and stays. "string" needs a larger buffer and is
    // dropped, and "code" goes with it although it is short, because the position is null from
    // then on. The braces still match.
    EXPECT_TRUE(endsWith(text(status), ",\"internal_error\":{\"api\":\"errno\"}}"));
}

TEST(ThrowingStatusTest, ThrowsAtScopeEndOnError) {
    try {
        // The exception comes from the end of this status's scope, so the status has to be
        // declared inside the try block.
        kyerr::ThrowingStatus status;
        status.setError(-52024, kyerr::ErrorLocation{"t.cpp", 9, "satclk", "kyhpxerr_communicationsFault"});
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), -52024);
        EXPECT_EQ(kyerr::desc::readInteger(kyerr::desc::findMember(e.what(), "line"), 0), 9);
        return;
    }
    FAIL() << "nothing was thrown";
}

// Neither a fresh status nor one with the positive code 3, a warning, throws at the end of its
// scope.
TEST(ThrowingStatusTest, NoThrowForSuccessOrWarning) {
    EXPECT_NO_THROW({ kyerr::ThrowingStatus status; });
    EXPECT_NO_THROW({
        kyerr::ThrowingStatus status;
        status.setCode(3);
    });
}

// The status already holds an error when runtime_error unwinds the scope. A second exception
// leaving a destructor at that point would end the program, so the status must stay silent and let
// the first one through.
TEST(ThrowingStatusTest, DoesNotThrowWhileAnExceptionPropagates) {
    try {
        kyerr::ThrowingStatus status;
        status.setCode(-52006);
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
        return;
    } catch (...) {
        FAIL() << "the status replaced the propagating exception";
    }
    FAIL() << "nothing was thrown";
}

// A status made and ended inside a destructor that runs during unwinding
// is its own scope: it may throw, and that exception is caught there.
struct CleanupWithOwnStatus {
    // A destructor can't return anything, so the code goes to a variable of the test.
    int32_t* caught;
    ~CleanupWithOwnStatus() {
        try {
            kyerr::ThrowingStatus status;
            status.setCode(-52010);
        } catch (const Exception& e) {
            *caught = e.code();
        }
    }
};

// The logic_error is already in flight when the inner status is made, and that status must still
// throw. Asking merely whether some exception is in flight would therefore be too coarse a test
// for staying silent.
TEST(ThrowingStatusTest, ThrowsInsideADestructorRunDuringUnwinding) {
    int32_t caught = 0;
    try {
        // Declared before the throw, so that its destructor runs during unwinding.
        CleanupWithOwnStatus cleanup{&caught};
        throw std::logic_error("outer");
    } catch (const std::logic_error&) {
    }
    EXPECT_EQ(caught, -52010);
}

enum class Thrown { Kyerr, BadAlloc, RuntimeError, Integer };

struct CurrentExceptionCase {
    Thrown thrown;
    int32_t code;
    const char* errorConstant;
    const char* stdWhat;  // null: no "std_exception_what"
};
std::ostream& operator<<(std::ostream& os, const CurrentExceptionCase& c) {
    // Indexed by the value of the enumerator, so the order here must match that of Thrown.
    const char* names[] = {"kyerr", "bad_alloc", "runtime_error", "int"};
    return os << names[static_cast<int>(c.thrown)];
}

class StatusFromCurrentException : public ::testing::TestWithParam<CurrentExceptionCase> {
protected:
    static void throwIt(Thrown thrown) {
        switch (thrown) {
            case Thrown::Kyerr:
                // raise leaves by an exception, so no break is needed before the next case.
                kyerr::raise(-52024, kyerr::ErrorLocation{"k.cpp", 77, "satclk", "kyhpxerr_communicationsFault"},
                             "kysync_debug", {{"func", "readSerial"}});
            case Thrown::BadAlloc:
                throw std::bad_alloc();
            case Thrown::RuntimeError:
                throw std::runtime_error("boom \"quoted\"");
            case Thrown::Integer:
                throw 7;
        }
    }
};

// Runs statusFromCurrentException inside a catch (...) block, where the exception is in flight but
// its type is unknown to the caller.
TEST_P(StatusFromCurrentException, ClassifiesTheExceptionInFlight) {
    const CurrentExceptionCase& c = GetParam();
    Status status;
    try {
        throwIt(c.thrown);
    } catch (...) {
        kyerr::statusFromCurrentException(status);
    }
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(member(status, "error_constant"), c.errorConstant);
    EXPECT_EQ(member(status, "component"), "satclk");
    // A null stdWhat is turned into the marker that member() returns for an absent name.
    EXPECT_EQ(member(status, "std_exception_what"), c.stdWhat ? c.stdWhat : "<missing>");
    if (c.thrown == Thrown::Kyerr) {
        EXPECT_EQ(member(status, "file"), "k.cpp");
        EXPECT_NE(kyerr::desc::findMember(status.description, "kysync_debug"), nullptr);
    } else {
        // Only the end of the path is compared, because __FILE__ depends on how the compiler was
        // called. Foreign exceptions get the location of their handler, whereas a kyerr exception
        // keeps its own "k.cpp".
        EXPECT_TRUE(endsWith(member(status, "file"), "exception_errStatus.cpp")) << member(status, "file");
    }
    EXPECT_NE(kyerr::desc::skipValue(status.description), nullptr);
}

// The quotes in "boom" check that the text is escaped on writing. The text of bad_alloc comes from
// the standard library, and this row expects "std::bad_alloc". An int has no what(), so nothing is
// added.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusFromCurrentException,
    ::testing::Values(
        CurrentExceptionCase{Thrown::Kyerr, -52024, "kyhpxerr_communicationsFault", nullptr},
        CurrentExceptionCase{Thrown::BadAlloc, -52000, "kyhpxerr_memoryFull", "std::bad_alloc"},
        CurrentExceptionCase{Thrown::RuntimeError, -52003, "kyhpxerr_softwareFaultHPXInternalUseOnly",
                             "boom \"quoted\""},
        CurrentExceptionCase{Thrown::Integer, -52003, "kyhpxerr_softwareFaultHPXInternalUseOnly", nullptr}));

// The two software-fault cases share a code and a constant, so the line number is what tells them
// apart.
TEST(StatusFromCurrentExceptionTest, EachCaseHasItsOwnLocation) {
    auto lineFor = [](auto thrower) {
        Status status;
        try {
            thrower();
        } catch (...) {
            kyerr::statusFromCurrentException(status);
        }
        // The default 0 is no real line, so the check for a value above 0 shows that the member
        // was found.
        return kyerr::desc::readInteger(kyerr::desc::findMember(status.description, "line"), 0);
    };
    const int32_t badAlloc = lineFor([] { throw std::bad_alloc(); });
    const int32_t standard = lineFor([] { throw std::out_of_range("x"); });
    const int32_t other = lineFor([] { throw 1.5; });
    EXPECT_GT(badAlloc, 0);
    EXPECT_NE(badAlloc, standard);
    EXPECT_NE(standard, other);
    EXPECT_NE(badAlloc, other);
}

// Success or a warning would give way, but an error stays. The text is compared too, since
// "second" must not be added to the first error's description.
TEST(StatusFromCurrentExceptionTest, ExistingErrorIsKept) {
    Status status;
    ASSERT_TRUE(status.setError(-52006, kyerr::ErrorLocation{"first.cpp", 1, "satclk", "kyhpxerr_resourceNotFound"}));
    const std::string before = text(status);
    try {
        throw std::runtime_error("second");
    } catch (...) {
        kyerr::statusFromCurrentException(status);
    }
    EXPECT_EQ(status.code, -52006);
    EXPECT_EQ(text(status), before);
}

// With nothing in flight the function has to return before its bare throw, which would end the
// program. The status doesn't even get a buffer.
TEST(StatusFromCurrentExceptionTest, WithoutExceptionInFlightDoesNothing) {
    Status status;
    kyerr::statusFromCurrentException(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.description, nullptr);
}

TEST(StatusFromCurrentExceptionTest, RethrownFromExceptionPtr) {
    std::exception_ptr stored;
    try {
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "poll"}, {"errno", 4}});
    } catch (...) {
        // Keeps the exception object alive after its handler has ended, so that it can be thrown
        // again later.
        stored = std::current_exception();
    }
    Status status;
    try {
        std::rethrow_exception(stored);
    } catch (...) {
        kyerr::statusFromCurrentException(status);
    }
    EXPECT_EQ(status.code, -52024);
    const char* group = kyerr::desc::findMember(status.description, "kysync_debug");
    ASSERT_NE(group, nullptr);
    // The group found is itself an object, so its text can be searched with findMember in turn.
    EXPECT_EQ(kyerr::desc::readInteger(kyerr::desc::findMember(group, "errno"), 0), 4);
}

}  // namespace
