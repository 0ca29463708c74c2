// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Exceptions of the plug-in's own modules and the bridges between exceptions
// and statuses.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "kyerr/error_constants.h"
#include "kyerr/status.h"

namespace kyerr {

class ExceptionBase {
public:
    ExceptionBase() = default;
    virtual ~ExceptionBase();
    // Description text, or "" when there is none (never null).
    virtual const char* what() const noexcept;
    Status& status() noexcept { return status_; }
    const Status& status() const noexcept { return status_; }

protected:
    Status status_;
};

class Exception : public virtual ExceptionBase, public std::exception {
public:
    Exception() = default;
    // Fresh status that takes over the source's description (mergeFrom).
    Exception(const Exception& other);
    Exception& operator=(const Exception&) = delete;
    ~Exception() override;
    const char* what() const noexcept override;
    int32_t code() const noexcept { return status_.code; }
};

// A status that, at the end of its scope, throws Exception carrying its code
// and description when the code is below 0 and no exception is propagating.
class ThrowingStatus : public Status {
public:
    ThrowingStatus() = default;
    ~ThrowingStatus() noexcept(false);

private:
    // Exceptions already in flight when this status was made: a destructor
    // running during unwinding may still throw when its own scope is clean.
    int uncaughtAtStart_ = std::uncaught_exceptions();
};

// Inside a catch-all handler: records the exception in flight into status.
void statusFromCurrentException(Status& status);

// One debug member of a raise site: text, signed or unsigned number.
struct DebugMember {
    enum class Kind { Text, Signed, Unsigned, UnsignedLong };
    DebugMember(const char* n, const char* v) : name(n), kind(Kind::Text), text(v) {}
    DebugMember(const char* n, const std::string& v) : name(n), kind(Kind::Text), text(v.c_str()) {}
    DebugMember(const char* n, int32_t v) : name(n), kind(Kind::Signed), number(v) {}
    DebugMember(const char* n, uint32_t v) : name(n), kind(Kind::Unsigned), unsignedNumber(v) {}
    // Sizes (size_t, uint64_t), written with "%lu".
    DebugMember(const char* n, unsigned long v) : name(n), kind(Kind::UnsignedLong), unsignedLongNumber(v) {}
    const char* name;
    Kind kind;
    const char* text = nullptr;
    int32_t number = 0;
    uint32_t unsignedNumber = 0;
    unsigned long unsignedLongNumber = 0;
};

// Appends an object member `group` holding `members` (in order) at the end of
// the description, growing the buffer as needed; a member that still does not
// fit is dropped with the rest. Used after a successful setError.
void appendDebugGroup(Status& status, const char* group, std::initializer_list<DebugMember> members);

// The raise pattern: a local Exception, setError with the location; when that
// was taken, the debug group (skipped when group is null); then a copy is thrown.
[[noreturn]] void raise(int32_t code, const ErrorLocation& location, const char* group = nullptr,
                        std::initializer_list<DebugMember> members = {});

}  // namespace kyerr

// Raise `constantName` at this line with debug members under "kysync_debug":
//   KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "insertPayloadU8"}});
#define KYERR_RAISE_SYNC(constantName, ...) \
    ::kyerr::raise(::kyerr::constantName, KYERR_LOCATION(constantName), "kysync_debug", __VA_ARGS__)
#define KYERR_RAISE(constantName) ::kyerr::raise(::kyerr::constantName, KYERR_LOCATION(constantName))
