// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyerr/exception.h"

#include "kyerr/description.h"

namespace kyerr {

// Carries a status and its description through C++ exceptions. raise fills a local Exception and
// throws it, and copying an Exception merges the source's status into a fresh one. A
// ThrowingStatus throws the same way from its destructor. The description buffer is released here
// through the status's own reallocate function, called with size 0.
ExceptionBase::~ExceptionBase() {
    if (status_.description != nullptr && status_.reallocate != nullptr)
        status_.reallocate(&status_, 0);
}

const char* ExceptionBase::what() const noexcept {
    return status_.description ? status_.description : "";
}

// The source is a thrown local that is about to die; taking its buffer over
// keeps the copy from allocating.
Exception::Exception(const Exception& other)
    : ExceptionBase(), std::exception() {
    // The const_cast is needed because mergeFrom may take the buffer away from the source.
    status_.mergeFrom(const_cast<Status&>(other.status_));
}

Exception::~Exception() = default;

// Overrides what() of both bases, so a handler for std::exception also gets the description.
const char* Exception::what() const noexcept { return ExceptionBase::what(); }

ThrowingStatus::~ThrowingStatus() noexcept(false) {
    // A status made during unwinding may start with a count of 1: it still throws at 1 but stays
    // silent at 2, when a newer exception is leaving its scope.
    if (code >= 0 || std::uncaught_exceptions() > uncaughtAtStart_) return;
    Exception exception;
    exception.status().mergeFrom(*this);
    throw exception;
}

void appendDebugGroup(Status& status, const char* group, std::initializer_list<DebugMember> members) {
    const GrowHandler handler = growHandlerFor(status);
    // A null position needs no check here, since writeObject passes it on and the loop returns at
    // once.
    char* position = status.endInsertionPoint(2);
    if (group != nullptr) position = desc::writeObject(position, group, handler);
    for (const DebugMember& member : members) {
        if (position == nullptr) return;
        switch (member.kind) {
            case DebugMember::Kind::Text:
                // A null text leaves the member out and keeps the position for the next one.
                if (member.text != nullptr)
                    position = desc::writeString(position, member.name, member.text, handler);
                break;
            case DebugMember::Kind::Signed:
                position = desc::writeSigned(position, member.name, member.number, handler);
                break;
            case DebugMember::Kind::Unsigned:
                position = desc::writeUnsigned(position, member.name, member.unsignedNumber, handler);
                break;
            case DebugMember::Kind::UnsignedLong:
                position = desc::writeUnsignedLong(position, member.name, member.unsignedLongNumber, handler);
                break;
        }
    }
}

// Always throws, even when setError refuses the code. Members only point at the caller's strings,
// so their text is written into the description before the throw ends the caller's scope.
void raise(int32_t code, const ErrorLocation& location, const char* group,
           std::initializer_list<DebugMember> members) {
    Exception exception;
    if (exception.status().setError(code, location) && group != nullptr)
        appendDebugGroup(exception.status(), group, members);
    throw exception;
}

}  // namespace kyerr
