// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyerr/description.h"

#include <gtest/gtest.h>

#include <ostream>
#include "printable.h"

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace desc = kyerr::desc;

// A description buffer of fixed size, set up by the buffer-setting rule.
class Buffer {
public:
    // The 'Q' bytes make it visible in raw() whether setText really wrote the fill and the
    // sentinel. size must be at least 1, because the first byte is cleared before the call.
    Buffer(size_t size, const char* text) : bytes_(size, 'Q') {
        bytes_[0] = '\0';
        last_ = desc::setText(bytes_.data(), size, text);
    }
    char* data() { return bytes_.data(); }
    char* lastCharacter() { return last_; }
    std::string text() const { return bytes_.data(); }
    // Position of the closing brace or bracket of the top-level value.
    char* end() { return desc::endOfTopLevel(bytes_.data()); }
    std::vector<char> raw() const { return bytes_; }

private:
    std::vector<char> bytes_;
    // Result of the first setText: the last character of the text, or null if it did not fit.
    // Later writes to the buffer don't update it.
    char* last_;
};

// In 16 bytes, "{}" takes bytes 0 and 1, NULs fill bytes 2 to 14, and the sentinel 'J' sits in
// byte 15.
TEST(DescriptionWriter, SetTextFillsAndPlacesSentinel) {
    Buffer buffer(16, "{}");
    ASSERT_NE(buffer.lastCharacter(), nullptr);
    EXPECT_EQ(*buffer.lastCharacter(), '}');
    const std::vector<char> raw = buffer.raw();
    for (size_t i = 2; i < 15; ++i) EXPECT_EQ(raw[i], '\0') << i;
    EXPECT_EQ(raw[15], 'J');

    // 14 characters fit in 16 bytes, 15 do not; a refused text changes nothing.
    EXPECT_NE(desc::setText(buffer.data(), 16, "{\"a\":\"123456\"}"), nullptr);
    const std::vector<char> before = buffer.raw();
    EXPECT_EQ(desc::setText(buffer.data(), 16, "{\"a\":\"1234567\"}"), nullptr);
    EXPECT_EQ(buffer.raw(), before);
}

// A null text keeps what is in the buffer and rewrites the rest. The 'x' bytes behind the first
// NUL must turn into NULs, with 'J' in byte 7. The expected string needs its explicit length 8,
// since it contains NULs.
TEST(DescriptionWriter, SetTextWithoutTextRenewsFillAndSentinel) {
    std::vector<char> bytes(8, 'x');
    std::memcpy(bytes.data(), "{}", 3);
    char* last = desc::setText(bytes.data(), bytes.size(), nullptr);
    ASSERT_EQ(last, bytes.data() + 1);
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string("{}\0\0\0\0\0J", 8));
}

// A writer returns the new position of the closing brace, so its result can be passed straight to
// the next writer, which adds the comma itself.
TEST(DescriptionWriter, StringThenSignedMember) {
    Buffer buffer(64, "{}");
    char* position = desc::writeString(buffer.end(), "a", "b");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(buffer.text(), "{\"a\":\"b\"}");
    EXPECT_EQ(*position, '}');
    position = desc::writeSigned(position, "c", 1);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(buffer.text(), "{\"a\":\"b\",\"c\":1}");
    EXPECT_EQ(position, buffer.end());
}

// writeObject returns the closing brace of the new inner object, so "y" lands inside it.
// leaveObject moves on to the enclosing brace, which puts "w" beside "x" and not within it. A null
// position stays null, so a failed chain can pass through it.
TEST(DescriptionWriter, NestedObjectThenLeavingIt) {
    Buffer buffer(64, "{}");
    char* position = desc::writeObject(buffer.end(), "x");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(*position, '}');
    position = desc::writeString(position, "y", "z");
    position = desc::leaveObject(position);
    position = desc::writeSigned(position, "w", 2);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(buffer.text(), "{\"x\":{\"y\":\"z\"},\"w\":2}");
    EXPECT_EQ(desc::leaveObject(nullptr), nullptr);
}

// Uses the extremes: the smallest signed and the largest unsigned 32-bit number, and the largest
// unsigned 64-bit one with its 20 digits.
TEST(DescriptionWriter, NumberFormats) {
    Buffer buffer(128, "{}");
    char* position = desc::writeSigned(buffer.end(), "s", INT32_MIN);
    position = desc::writeUnsigned(position, "u", UINT32_MAX);
    position = desc::writeUnsignedLong(position, "l", 18446744073709551615ul);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(buffer.text(), "{\"s\":-2147483648,\"u\":4294967295,\"l\":18446744073709551615}");
}

// A null name writes a bare value, as an array needs. The blank in "[ ]" stays and does not count
// as an element, so no comma precedes "a".
TEST(DescriptionWriter, ArrayElementsWithoutNames) {
    Buffer array(64, "[ ]");
    char* position = desc::writeString(array.end(), nullptr, "a");
    position = desc::writeSigned(position, nullptr, -1);
    position = desc::writeObject(position, nullptr);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(array.text(), "[ \"a\",-1,{}]");
}

struct CommaCase {
    const char* start;
    const char* expected;
};
// GoogleTest prints parameters through this operator; without it, a failure would show the bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const CommaCase& c) { return os << kyerr_test::printable(c.start); }

class CommaRule : public ::testing::TestWithParam<CommaCase> {};

// Adds "n":1 to each start text. The writer has to tell an empty container from one with members
// by what stands before the closing brace.
TEST_P(CommaRule, CommaOnlyAfterAnExistingMember) {
    Buffer buffer(64, GetParam().start);
    ASSERT_NE(desc::writeSigned(buffer.end(), "n", 1), nullptr);
    EXPECT_EQ(buffer.text(), GetParam().expected);
}

// Whitespace after the opening brace still means empty, so no comma. In {"a":1 } the blank stays
// in front of the comma. The last row has a brace inside a string, which must not be taken for the
// opening of an empty object.
INSTANTIATE_TEST_SUITE_P(Table, CommaRule,
                         ::testing::Values(CommaCase{"{}", "{\"n\":1}"}, CommaCase{"{ }", "{ \"n\":1}"},
                                           CommaCase{"{\t\r\n }", "{\t\r\n \"n\":1}"},
                                           CommaCase{"{\"a\":{}}", "{\"a\":{},\"n\":1}"},
                                           CommaCase{"{\"a\":1 }", "{\"a\":1 ,\"n\":1}"},
                                           CommaCase{"{\"a\":\"{\"}", "{\"a\":\"{\",\"n\":1}"}));

struct EscapeCase {
    std::string value;
    std::string written;
};
std::ostream& operator<<(std::ostream& os, const EscapeCase& c) { return os << kyerr_test::printable(c.value); }

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

// Checks that counting, writing and reading agree on one value: escapedLength must match the
// written size, names must be escaped like values, and decoding must give the original bytes.
TEST_P(Escaping, WritesAndCountsEscapes) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(desc::escapedLength(c.value.c_str()), c.written.size());
    Buffer buffer(128, "{}");
    ASSERT_NE(desc::writeString(buffer.end(), "k", c.value.c_str()), nullptr);
    EXPECT_EQ(buffer.text(), "{\"k\":\"" + c.written + "\"}");
    // Names are escaped the same way.
    Buffer named(128, "{}");
    ASSERT_NE(desc::writeSigned(named.end(), c.value.c_str(), 0), nullptr);
    EXPECT_EQ(named.text(), "{\"" + c.written + "\":0}");
    // And the reader gives the original bytes back.
    const desc::RawString raw = desc::readString(desc::findMember(buffer.data(), "k"), nullptr);
    // An escape is never shorter than the bytes it stands for, so the raw length plus one for the
    // NUL is enough.
    std::vector<char> decoded(raw.count + 1);
    desc::decodeString(raw.characters, raw.count, decoded.data());
    EXPECT_EQ(std::string(decoded.data()), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    ::testing::Values(EscapeCase{"\b", "\\b"}, EscapeCase{"\t", "\\t"}, EscapeCase{"\n", "\\n"},
                      EscapeCase{"\f", "\\f"}, EscapeCase{"\r", "\\r"}, EscapeCase{"\"", "\\\""},
                      EscapeCase{"\\", "\\\\"}, EscapeCase{"\x01", "\\u0001"},
                      EscapeCase{"\x1f", "\\u001f"}, EscapeCase{"\x7f", "\\u007f"},
                      EscapeCase{"a\nb\x01", "a\\nb\\u0001"}, EscapeCase{"\xc8", "\xc8"},
                      EscapeCase{"\xc3\xa9\xff", "\xc3\xa9\xff"}, EscapeCase{"/dev/ttyS0", "/dev/ttyS0"},
                      EscapeCase{"", ""}));

struct RoomCase {
    size_t valueLength;  // the member "a" needs valueLength + 6 bytes
    bool fits;
};
std::ostream& operator<<(std::ostream& os, const RoomCase& c) { return os << "needs_" << c.valueLength + 6; }

class FreeRoom : public ::testing::TestWithParam<RoomCase> {};

// Of 16 bytes, "{}" takes two and the NUL and the sentinel two more, which leaves 12. The member
// "a" costs 6 bytes around its value, so 6 characters fit exactly and 7 do not. A refused write
// must leave every byte as it was.
TEST_P(FreeRoom, SixteenByteBufferHasTwelveBytesOfRoom) {
    const RoomCase& c = GetParam();
    Buffer buffer(16, "{}");
    const std::vector<char> before = buffer.raw();
    const std::string value(c.valueLength, 'v');
    char* position = desc::writeString(buffer.end(), "a", value.c_str());
    if (!c.fits) {
        EXPECT_EQ(position, nullptr);
        EXPECT_EQ(buffer.raw(), before);
        return;
    }
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(buffer.text(), "{\"a\":\"" + value + "\"}");
    // In the exact fit the text ends at byte 13 and the NUL is in byte 14, so an overrun by one
    // would hit the sentinel.
    EXPECT_EQ(buffer.raw()[15], 'J');
}

INSTANTIATE_TEST_SUITE_P(Table, FreeRoom,
                         ::testing::Values(RoomCase{0, true}, RoomCase{6, true}, RoomCase{7, false},
                                           RoomCase{40, false}));

TEST(DescriptionWriter, CommaCountsTowardsTheRoom) {
    // {"a":1} in 16 bytes leaves 7 bytes; ,"b":12 needs 7, ,"b":123 needs 8.
    Buffer fits(16, "{\"a\":1}");
    EXPECT_NE(desc::writeSigned(fits.end(), "b", 12), nullptr);
    EXPECT_EQ(fits.text(), "{\"a\":1,\"b\":12}");
    Buffer full(16, "{\"a\":1}");
    EXPECT_EQ(desc::writeSigned(full.end(), "b", 123), nullptr);
    EXPECT_EQ(full.text(), "{\"a\":1}");
}

// A grow handler that refuses and counts its calls. It is a plain function pointer without state
// of its own, so the count is static and the test resets it before use.
struct GrowCounter {
    static int calls;
    static char* refuse(kyerr::Status&, char*) {
        ++calls;
        return nullptr;
    }
};
int GrowCounter::calls = 0;

// First the ways a write can fail with a grow handler, then a chain that succeeds because the
// buffer really grows.
TEST(DescriptionWriter, GrowAwareWritersStopChainsAndRetry) {
    Buffer buffer(16, "{}");
    kyerr::Status unused;
    GrowCounter::calls = 0;
    const kyerr::GrowHandler refusing{&GrowCounter::refuse, &unused};
    // The writer asks for growth once and gives up when the handler returns null.
    EXPECT_EQ(desc::writeString(buffer.end(), "long", "value-that-does-not-fit", refusing), nullptr);
    EXPECT_EQ(GrowCounter::calls, 1);
    // A null position comes from an earlier failure. The writer must return null without asking
    // for growth, so the count stays at 1.
    EXPECT_EQ(desc::writeSigned(nullptr, "n", 1, refusing), nullptr);
    EXPECT_EQ(GrowCounter::calls, 1);
    // A handler without a function acts like no handler: the member would need 25 bytes where 12
    // are free, and the write just fails.
    const kyerr::GrowHandler none{nullptr, nullptr};
    EXPECT_EQ(desc::writeObject(buffer.end(), "object-name-too-long", none), nullptr);
    EXPECT_EQ(buffer.text(), "{}");

    kyerr::Status status;
    // The status has no buffer yet. endInsertionPoint asks for 4 bytes, and the default allocator
    // makes that 512.
    char* position = desc::writeObject(status.endInsertionPoint(2), "g", kyerr::growHandlerFor(status));
    const std::string big(2000, 'b');
    // 2000 characters need two doublings, from 512 over 1024 to 2048. The position lies inside the
    // nested object and must still point there after the buffer has moved. The finished text has
    // 2026 characters, so the last member needs no further growth.
    position = desc::writeString(position, "big", big.c_str(), kyerr::growHandlerFor(status));
    position = desc::leaveObject(position);
    position = desc::writeUnsigned(position, "after", 1u, kyerr::growHandlerFor(status));
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(status.capacity, 2048u);
    EXPECT_EQ(std::string(status.description), "{\"g\":{\"big\":\"" + big + "\"},\"after\":1}");
}

struct SkipCase {
    const char* text;
    // Counted from the start of the text, so it includes whitespace before the value.
    int consumed;  // -1: scan error
};
std::ostream& operator<<(std::ostream& os, const SkipCase& c) { return os << kyerr_test::printable(c.text); }

class SkipValue : public ::testing::TestWithParam<SkipCase> {};

// skipValue returns the place right behind the value and does not judge what follows it: in "123}"
// it stops before the brace, after 3 characters.
TEST_P(SkipValue, ScansOneValue) {
    const char* text = GetParam().text;
    const char* end = desc::skipValue(text);
    if (GetParam().consumed < 0) {
        EXPECT_EQ(end, nullptr);
    } else {
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - text, GetParam().consumed);
    }
}

// In "  42 " the leading blanks count and the trailing one does not, which gives 4. Rejected are
// unknown or cut-off escapes, raw control characters in strings, a number without digits after the
// sign, point or exponent, trailing commas, names that are not strings, and literals in the wrong
// case.
INSTANTIATE_TEST_SUITE_P(
    Table, SkipValue,
    ::testing::Values(SkipCase{"\"abc\",", 5}, SkipCase{"\"a\\\"b\\u00e9\\/\"x", 14}, SkipCase{"\"bad\\x\"", -1},
                      SkipCase{"\"short\\u12\"", -1}, SkipCase{"\"ctl\x01\"", -1}, SkipCase{"\"open", -1},
                      SkipCase{"123}", 3}, SkipCase{"-1.5e+3,", 7}, SkipCase{"2E9", 3}, SkipCase{"1.", -1},
                      SkipCase{"-", -1}, SkipCase{"1e", -1}, SkipCase{"  42 ", 4}, SkipCase{"{}", 2},
                      SkipCase{"{ \"a\" : 1 , \"b\" : [1, 2] } ", 26}, SkipCase{"{\"a\":1,}", -1},
                      SkipCase{"{\"a\" 1}", -1}, SkipCase{"{1:2}", -1}, SkipCase{"[1,]", -1},
                      SkipCase{"[[],{}]", 7}, SkipCase{"true", 4}, SkipCase{"false", 5}, SkipCase{"null", 4},
                      SkipCase{"nul", -1}, SkipCase{"True", -1}, SkipCase{"", -1}, SkipCase{"]", -1}));

// The brace at offset 11 is inside a string and must not close anything; the outer object ends at
// offset 14, and the text behind it is ignored. For the array the last bracket is at 6. A text
// that starts with a string or a blank, breaks off, or is null gives null.
TEST(DescriptionReader, EndOfTopLevel) {
    const char object[] = "{\"a\":{\"b\":\"}\"}} trailing";
    EXPECT_EQ(desc::endOfTopLevel(object), object + 14);
    const char array[] = "[1,[2]]";
    EXPECT_EQ(desc::endOfTopLevel(array), array + 6);
    EXPECT_EQ(desc::endOfTopLevel("\"x\""), nullptr);
    EXPECT_EQ(desc::endOfTopLevel(" {}"), nullptr);
    EXPECT_EQ(desc::endOfTopLevel("{\"a\":"), nullptr);
    EXPECT_EQ(desc::endOfTopLevel(static_cast<const char*>(nullptr)), nullptr);
}

struct FindCase {
    const char* text;
    const char* name;
    // Distance from the start of the text to the first character of the value, not of the name.
    int offset;  // -1: not found
};
std::ostream& operator<<(std::ostream& os, const FindCase& c) {
    return os << c.name << "_in_" << kyerr_test::printable(c.text);
}

class FindMember : public ::testing::TestWithParam<FindCase> {};

// Only members of the outermost object count: a "line" inside a nested object or array is not a
// match.
TEST_P(FindMember, FindsTopLevelMembersCaseSensitively) {
    const char* value = desc::findMember(GetParam().text, GetParam().name);
    if (GetParam().offset < 0) {
        EXPECT_EQ(value, nullptr);
    } else {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value - GetParam().text, GetParam().offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FindMember,
                         ::testing::Values(FindCase{"{\"line\":249}", "line", 8},
                                           FindCase{"{\"Line\":249}", "line", -1},
                                           FindCase{" { \"a\" : [1,{\"line\":2}] , \"line\" :  3 }", "line", 36},
                                           FindCase{"{\"a\":{\"line\":1}}", "line", -1},
                                           FindCase{"{\"a\\u0062\":1}", "ab", 11},
                                           FindCase{"{\"ab\":1}", "a", -1}, FindCase{"{}", "a", -1},
                                           FindCase{"[\"line\",1]", "line", -1},
                                           FindCase{"{\"x\":bad,\"line\":1}", "line", -1},
                                           FindCase{"{\"x\":1 \"line\":1}", "line", -1}));

struct DecodeCase {
    std::string raw;
    std::string decoded;
};
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << kyerr_test::printable(c.raw); }

class DecodeString : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeString, Unescapes) {
    const DecodeCase& c = GetParam();
    // The 'Z' fill means that the result depends on the NUL that decodeString writes itself.
    std::vector<char> out(c.raw.size() + 1, 'Z');
    desc::decodeString(c.raw.data(), c.raw.size(), out.data());
    EXPECT_EQ(std::string(out.data()), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeString,
    ::testing::Values(DecodeCase{"plain", "plain"}, DecodeCase{"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
                      DecodeCase{"\\u00e9", "\xc3\xa9"}, DecodeCase{"\\u20AC!", "\xe2\x82\xac!"},
                      DecodeCase{"\\u0041\\u007f", "A\x7f"}, DecodeCase{"a\\u0000b", "a"},
                      DecodeCase{"x\\ud83d", "x"}, DecodeCase{"x\\ud83dy", "x"},
                      DecodeCase{"x\\ud83d\\n", "x"}, DecodeCase{"\\n\\t\\/\\\"\\\\\\b\\f\\r", "\n\t/\"\\\b\f\r"},
                      DecodeCase{"a\\qb", "a"}, DecodeCase{"a\\u12", "a"}, DecodeCase{"end\\", "end"}));

// readString returns the characters as they stand in the text, so the escape in "a\nb" still has
// its backslash and the count is 4. A member of another type and an absent one both give the
// default.
TEST(DescriptionReader, ReadStringGivesRawCharactersOrDefault) {
    const char text[] = "{\"s\":\"a\\nb\",\"n\":5}";
    const desc::RawString raw = desc::readString(desc::findMember(text, "s"), "dflt");
    EXPECT_EQ(std::string(raw.characters, raw.count), "a\\nb");
    const desc::RawString notString = desc::readString(desc::findMember(text, "n"), "dflt");
    EXPECT_EQ(std::string(notString.characters, notString.count), "dflt");
    const desc::RawString missing = desc::readString(desc::findMember(text, "m"), "");
    EXPECT_EQ(missing.count, 0u);
    EXPECT_STREQ(missing.characters, "");
    // Decoding only part of the raw text stops at the given count.
    char out[8];
    desc::decodeString(raw.characters, 1, out);
    EXPECT_STREQ(out, "a");
}

struct IntegerCase {
    const char* value;
    int32_t expected;
};
std::ostream& operator<<(std::ostream& os, const IntegerCase& c) { return os << kyerr_test::printable(c.value); }

// The default -99 marks a value that was not read as a number; no numeric row expects it.
class ReadInteger : public ::testing::TestWithParam<IntegerCase> {
protected:
    static int32_t read(const char* value) {
        const std::string text = std::string("{\"v\":") + value + "}";
        return desc::readInteger(desc::findMember(text.c_str(), "v"), -99);
    }
};

// Fractions are cut towards zero: 249.7 gives 249 and -249.7 gives -249.
TEST_P(ReadInteger, ReadsIntegerAndTruncatesReals) { EXPECT_EQ(read(GetParam().value), GetParam().expected); }

// A locale with a decimal comma must not change what the text means.
TEST_P(ReadInteger, SameUnderADecimalCommaLocale) {
    // Copied to a string, because later setlocale calls may overwrite the text the pointer refers
    // to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    auto commaLocale = []() -> const char* {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro", "fr_FR.UTF-8", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
            char sample[16];
            // A locale counts only if printf really writes 1.5 as "1,5"; its name alone proves
            // nothing.
            std::snprintf(sample, sizeof sample, "%.1f", 1.5);
            if (std::strcmp(sample, "1,5") == 0) return name;
        }
        return nullptr;
    };
    const char* chosen = commaLocale();
#ifdef KYERR_TEST_LOCPATH
    if (chosen == nullptr) {
        // The build generated a comma locale of its own when the system has none.
        setenv("LOCPATH", KYERR_TEST_LOCPATH, 1);
        chosen = commaLocale();
    }
#endif
    if (chosen == nullptr) {
        // The search may have left a locale without a decimal comma active. The setting is
        // process-wide, so it is put back before the test is skipped.
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed (try: localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    }
    const int32_t value = read(GetParam().value);
    // Restored before the check, so that a failure doesn't carry the comma locale into later
    // tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, GetParam().expected) << "under " << chosen;
}

// Exponents are honoured, so 2.5E1 is 25. Numbers beyond 32 bits are clamped to the nearest limit,
// with or without an exponent. A number in quotes, a boolean and an object give the default.
INSTANTIATE_TEST_SUITE_P(Table, ReadInteger,
                         ::testing::Values(IntegerCase{"249.7", 249}, IntegerCase{"-249.7", -249},
                                           IntegerCase{"12", 12}, IntegerCase{"-3", -3},
                                           IntegerCase{"1e2", 100}, IntegerCase{"2.5E1", 25},
                                           IntegerCase{"0.999", 0}, IntegerCase{"1e30", INT32_MAX},
                                           IntegerCase{"-1e30", INT32_MIN},
                                           IntegerCase{"99999999999", INT32_MAX}, IntegerCase{"\"5\"", -99},
                                           IntegerCase{"true", -99}, IntegerCase{"{}", -99}));

// findMember returns null for an absent name and readInteger accepts that, so the two calls can be
// nested without a check in between.
TEST(DescriptionReader, ReadIntegerOfMissingMemberGivesDefault) {
    EXPECT_EQ(desc::readInteger(desc::findMember("{\"a\":1}", "line"), 0), 0);
    EXPECT_EQ(desc::readInteger(nullptr, 7), 7);
}

}  // namespace
