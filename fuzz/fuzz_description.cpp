// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The in-place description text of a status. The input is a description
// text, a NUL, and a sequence of operations that the rest spells out: set a text, write string, signed,
// unsigned and object members (plain or growing through the status), leave
// objects, grow, raise an error into it, refuse the next allocation, and read
// the result back with the reader. After every step the buffer invariant is
// checked: the text ends with a NUL inside the buffer, the rest is zero up to
// the sentinel 'J' in the last byte, the capacity never shrinks, a write
// position sits on the closing brace or bracket it writes in front of, a
// refused write leaves the text as it was, a write into a valid JSON text
// leaves a valid JSON text, and a new top-level member reads back as written.
//
// Half of the inputs use a host-style allocator that gives exactly the size
// asked for, so that every buffer ends where AddressSanitizer can see it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kyerr/description.h"
#include "kyerr/status.h"
#include "testsupport/syslog_capture.h"

namespace {

namespace desc = kyerr::desc;

constexpr size_t kMaxDepth = 200;
constexpr uint32_t kMaxGrownCapacity = 1u << 14;

bool refuseNextAllocation = false;

// A host's reallocation function: exact sizes, and a refusal when asked.
bool exactReallocate(KyStatusRecord* status, int32_t newSize) {
    if (newSize == 0) {
        std::free(status->description);
        status->description = nullptr;
        status->capacity = 0;
        return true;
    }
    if (newSize < 0) return false;
    if (static_cast<uint32_t>(newSize) <= status->capacity) return true;
    if (refuseNextAllocation) {
        refuseNextAllocation = false;
        return false;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(newSize)));
    if (buffer == nullptr) return false;
    buffer[0] = '\0';
    const char* text = status->description ? status->description : "{}";
    if (desc::setText(buffer, static_cast<size_t>(newSize), text) == nullptr) {
        std::free(buffer);
        return false;
    }
    std::free(status->description);
    status->description = buffer;
    status->capacity = static_cast<uint32_t>(newSize);
    return true;
}

// The reader's idea of a complete JSON text: one value, then only whitespace.
bool scansAsJson(const char* text) {
    const char* end = desc::skipValue(text);
    if (end == nullptr) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

bool parsesAsJson(const char* text) {
    cJSON* parsed = cJSON_ParseWithOpts(text, nullptr, 1);
    const bool ok = parsed != nullptr;
    cJSON_Delete(parsed);
    return ok;
}

void checkBuffer(const kyerr::Status& status) {
    if (status.description == nullptr) {
        SATCLK_FUZZ_CHECK(status.capacity == 0);
        return;
    }
    const size_t capacity = status.capacity;
    SATCLK_FUZZ_CHECK(capacity >= 2);
    const char* buffer = status.description;
    SATCLK_FUZZ_CHECK(buffer[capacity - 1] == 'J');
    const char* nul = static_cast<const char*>(std::memchr(buffer, '\0', capacity - 1));
    SATCLK_FUZZ_CHECK(nul != nullptr);
    static const char zeros[4096] = {};
    for (const char* p = nul; p < buffer + capacity - 1;) {
        const size_t n = std::min(sizeof zeros, static_cast<size_t>(buffer + capacity - 1 - p));
        SATCLK_FUZZ_CHECK(std::memcmp(p, zeros, n) == 0);
        p += n;
    }
}

enum Op : uint8_t {
    kSetText,
    kSetDefaultText,
    kInsertionPoint,
    kWriteString,
    kWriteSigned,
    kWriteUnsigned,
    kWriteUnsignedLong,
    kWriteObject,
    kLeaveObject,
    kGrow,
    kSetError,
    kRefuseAllocation,
    kFindMember,
    kReadBack,
    kOpCount
};

struct Session {
    FuzzedDataProvider& input;
    kyerr::Status status;
    char* position = nullptr;
    // Kinds ('{' or '[') of the containers from the top level to the one the
    // position writes into.
    std::string containers;
    uint32_t maxCapacity = 0;

    explicit Session(FuzzedDataProvider& in) : input(in) {}

    void forgetPosition() {
        position = nullptr;
        containers.clear();
    }

    void write(Op op) {
        const bool inArray = !containers.empty() && containers.back() == '[';
        // Named members in objects, bare elements in arrays.
        const std::string name = input.ConsumeRandomLengthString(24);
        const char* namePtr = inArray ? nullptr : name.c_str();
        const uint8_t how = input.ConsumeIntegral<uint8_t>() % 3;  // plain, growing, no grow function
        const kyerr::GrowHandler growing = kyerr::growHandlerFor(status);
        const kyerr::GrowHandler noGrow{nullptr, nullptr};

        const std::string before = status.description ? status.description : "";
        const bool scannedBefore = status.description && scansAsJson(status.description);
        const bool parsedBefore = status.description && parsesAsJson(status.description);
        // A new member of the top-level object must read back as written.
        const bool readableBack = scannedBefore && containers == "{" &&
                                  desc::findMember(status.description, name.c_str()) == nullptr;
        std::string stringValue;
        int32_t signedValue = 0;

        char* result = nullptr;
        switch (op) {
            case kWriteString: {
                const std::string value = input.ConsumeRandomLengthString(48);
                stringValue = value.c_str();
                result = how == 0   ? desc::writeString(position, namePtr, value.c_str())
                         : how == 1 ? desc::writeString(position, namePtr, value.c_str(), growing)
                                    : desc::writeString(position, namePtr, value.c_str(), noGrow);
                break;
            }
            case kWriteSigned: {
                const int32_t value = input.ConsumeIntegral<int32_t>();
                signedValue = value;
                result = how == 0   ? desc::writeSigned(position, namePtr, value)
                         : how == 1 ? desc::writeSigned(position, namePtr, value, growing)
                                    : desc::writeSigned(position, namePtr, value, noGrow);
                break;
            }
            case kWriteUnsigned: {
                const uint32_t value = input.ConsumeIntegral<uint32_t>();
                result = how == 0   ? desc::writeUnsigned(position, namePtr, value)
                         : how == 1 ? desc::writeUnsigned(position, namePtr, value, growing)
                                    : desc::writeUnsigned(position, namePtr, value, noGrow);
                break;
            }
            case kWriteUnsignedLong: {
                const unsigned long value = input.ConsumeIntegral<unsigned long>();
                result = how == 0   ? desc::writeUnsignedLong(position, namePtr, value)
                         : how == 1 ? desc::writeUnsignedLong(position, namePtr, value, growing)
                                    : desc::writeUnsignedLong(position, namePtr, value, noGrow);
                break;
            }
            default: {
                result = how == 0   ? desc::writeObject(position, namePtr)
                         : how == 1 ? desc::writeObject(position, namePtr, growing)
                                    : desc::writeObject(position, namePtr, noGrow);
                break;
            }
        }

        if (result == nullptr) {
            // Refused: the text is as it was (a growing writer may have moved
            // it into a larger buffer, but never changed it).
            SATCLK_FUZZ_CHECK(before == (status.description ? status.description : ""));
            forgetPosition();
            return;
        }
        SATCLK_FUZZ_CHECK(status.description != nullptr);
        SATCLK_FUZZ_CHECK(std::strlen(status.description) > before.size());
        if (scannedBefore) SATCLK_FUZZ_CHECK(scansAsJson(status.description));
        if (parsedBefore) SATCLK_FUZZ_CHECK(parsesAsJson(status.description));
        if (readableBack && (op == kWriteString || op == kWriteSigned)) {
            const char* value = desc::findMember(status.description, name.c_str());
            SATCLK_FUZZ_CHECK(value != nullptr);
            if (op == kWriteSigned) {
                SATCLK_FUZZ_CHECK(desc::readInteger(value, signedValue == 0 ? 1 : 0) == signedValue);
            } else {
                const desc::RawString raw = desc::readString(value, nullptr);
                std::vector<char> decoded(raw.count + 1);
                desc::decodeString(raw.characters, raw.count, decoded.data());
                SATCLK_FUZZ_CHECK(stringValue == decoded.data());
            }
        }
        position = result;
        if (op == kWriteObject) containers.push_back('{');
    }

    void checkPosition() const {
        if (position == nullptr) return;
        SATCLK_FUZZ_CHECK(status.description != nullptr);
        SATCLK_FUZZ_CHECK(position >= status.description);
        SATCLK_FUZZ_CHECK(position < status.description + std::strlen(status.description));
        SATCLK_FUZZ_CHECK(!containers.empty());
        SATCLK_FUZZ_CHECK(*position == (containers.back() == '{' ? '}' : ']'));
    }

    void readBack(const char* at) {
        const char* text = status.description;
        const size_t length = std::strlen(text);
        const std::string defaultText = input.ConsumeRandomLengthString(8);
        const desc::RawString raw = desc::readString(at, defaultText.c_str());
        if (raw.characters != defaultText.c_str()) {
            SATCLK_FUZZ_CHECK(raw.characters > text && raw.characters + raw.count < text + length);
            SATCLK_FUZZ_CHECK(raw.characters[raw.count] == '"');
        } else {
            SATCLK_FUZZ_CHECK(raw.count == std::strlen(defaultText.c_str()));
        }
        std::vector<char> decoded(raw.count + 1, 'x');
        desc::decodeString(raw.characters, raw.count, decoded.data());
        SATCLK_FUZZ_CHECK(std::memchr(decoded.data(), '\0', decoded.size()) != nullptr);

        const int32_t fallback = input.ConsumeIntegral<int32_t>();
        (void)desc::readInteger(at, fallback);

        const char* end = desc::skipValue(at);
        if (end != nullptr) SATCLK_FUZZ_CHECK(end > at && end <= text + length);
    }

    void setText(const char* text) {
        char* last = status.setDescription(text);
        forgetPosition();
        if (last != nullptr) {
            const std::string wanted = text ? text : "{}";
            SATCLK_FUZZ_CHECK(wanted == status.description);
            SATCLK_FUZZ_CHECK(last == status.description + (wanted.empty() ? 0 : wanted.size() - 1));
        }
    }

    void step(Op op) {
        switch (op) {
            case kSetText:
            case kSetDefaultText: {
                const std::string text = input.ConsumeRandomLengthString(256);
                setText(op == kSetText ? text.c_str() : nullptr);
                break;
            }
            case kInsertionPoint: {
                const uint32_t reserve = input.ConsumeIntegralInRange<uint32_t>(0, 2048);
                position = status.endInsertionPoint(reserve);
                containers.clear();
                if (position != nullptr) {
                    SATCLK_FUZZ_CHECK(status.capacity >= reserve + 2);
                    containers.push_back(status.description[0]);
                    SATCLK_FUZZ_CHECK(desc::endOfTopLevel(status.description) == position);
                }
                break;
            }
            case kWriteObject:
                // Deeper than cJSON's nesting limit would make the JSON check
                // meaningless.
                if (containers.size() >= kMaxDepth) break;
                write(op);
                break;
            case kWriteString:
            case kWriteSigned:
            case kWriteUnsigned:
            case kWriteUnsignedLong:
                write(op);
                break;
            case kLeaveObject:
                // Only out of objects this session entered: leaving the top
                // level would put the position behind the text.
                if (containers.size() > 1) {
                    position = desc::leaveObject(position);
                    containers.pop_back();
                }
                break;
            case kGrow: {
                // Doubling without end would only measure the allocator.
                if (position == nullptr || status.capacity >= kMaxGrownCapacity) break;
                const ptrdiff_t offset = position - status.description;
                const std::string before = status.description;
                char* moved = status.grow(position);
                SATCLK_FUZZ_CHECK(before == status.description);
                if (moved == nullptr) {
                    forgetPosition();
                } else {
                    SATCLK_FUZZ_CHECK(moved == status.description + offset);
                    position = moved;
                }
                break;
            }
            case kSetError: {
                const int32_t code = input.ConsumeIntegral<int32_t>();
                const std::string file = input.ConsumeRandomLengthString(64);
                const std::string constant = input.ConsumeRandomLengthString(32);
                const int32_t line = input.ConsumeIntegral<int32_t>();
                const kyerr::ErrorLocation location{file.c_str(), line, "satclk", constant.c_str()};
                const int32_t before = status.code;
                bool complete = true;
                const bool taken = status.setError(code, location, &complete);
                forgetPosition();
                if (!taken) {
                    SATCLK_FUZZ_CHECK(status.code == before);
                } else {
                    SATCLK_FUZZ_CHECK(status.code == code);
                    if (complete) {
                        SATCLK_FUZZ_CHECK(status.description != nullptr);
                        SATCLK_FUZZ_CHECK(scansAsJson(status.description));
                        SATCLK_FUZZ_CHECK(parsesAsJson(status.description));
                        SATCLK_FUZZ_CHECK(desc::findMember(status.description, "line") != nullptr);
                        SATCLK_FUZZ_CHECK(desc::readInteger(desc::findMember(status.description, "line"),
                                                            line == 0 ? 1 : 0) == line);
                    }
                }
                break;
            }
            case kRefuseAllocation:
                refuseNextAllocation = true;
                break;
            case kFindMember: {
                if (status.description == nullptr) break;
                const std::string name = input.ConsumeRandomLengthString(24);
                const char* value = desc::findMember(status.description, name.c_str());
                if (value != nullptr) {
                    SATCLK_FUZZ_CHECK(value > status.description &&
                                      value <= status.description + std::strlen(status.description));
                    readBack(value);
                }
                break;
            }
            case kReadBack: {
                if (status.description == nullptr) break;
                const char* end = desc::endOfTopLevel(static_cast<const char*>(status.description));
                if (end != nullptr) SATCLK_FUZZ_CHECK(*end == '}' || *end == ']');
                readBack(status.description);
                break;
            }
            default:
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The description text runs up to the first NUL; the operations follow.
    const char* begin = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(begin, '\0', size);
    const size_t textLength = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : size;
    const std::string text(begin, textLength);
    const size_t opsOffset = nul ? textLength + 1 : size;
    FuzzedDataProvider input(data + opsOffset, size - opsOffset);

    refuseNextAllocation = false;
    {
        Session session(input);
        if (input.ConsumeBool()) session.status.reallocate = &exactReallocate;
        auto check = [&session] {
            checkBuffer(session.status);
            SATCLK_FUZZ_CHECK(session.status.capacity >= session.maxCapacity);
            session.maxCapacity = session.status.capacity;
            session.checkPosition();
        };
        session.setText(text.c_str());
        check();
        session.step(kReadBack);
        session.step(kInsertionPoint);
        check();
        while (input.remaining_bytes() > 0) {
            session.step(static_cast<Op>(input.ConsumeIntegral<uint8_t>() % kOpCount));
            check();
        }
    }
    refuseNextAllocation = false;
    testsupport::clearLogs();
    return 0;
}
