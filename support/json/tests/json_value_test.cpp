// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error_description.h"
#include "kyerr/exception.h"
#include "kyjson/CppJson.h"
#include "kyjson/cJSONUtils.h"
#include "kyjson/jsonHelperFunctions.h"

namespace {

using kyjson::JsonDocument;

using jsontest::memberNames;

// Value of {"v": <json>} read with getJsonValue<T>.
template <typename T>
T readItem(const std::string& json) {
    JsonDocument document = kyjson::parseJson("{\"v\":" + json + "}");
    return kyjson::getJsonValue<T>(cJSON_GetObjectItem(document.get(), "v"));
}

struct IntegerCase {
    const char* json;
    int64_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.json; }

class SignedRead : public ::testing::TestWithParam<IntegerCase> {};
TEST_P(SignedRead, TruncatesTowardZero) {
    EXPECT_EQ(readItem<int32_t>(GetParam().json), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Numbers, SignedRead,
                         ::testing::Values(IntegerCase{"7", 7}, IntegerCase{"7.9", 7},
                                           IntegerCase{"-7.9", -7}, IntegerCase{"-0.5", 0},
                                           IntegerCase{"2147483647.9", 2147483647},
                                           IntegerCase{"-2147483648.9", -2147483648LL},
                                           IntegerCase{"1e3", 1000}));

class UnsignedRead : public ::testing::TestWithParam<IntegerCase> {};
TEST_P(UnsignedRead, TruncatesTowardZero) {
    EXPECT_EQ(readItem<uint32_t>(GetParam().json), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Numbers, UnsignedRead,
                         ::testing::Values(IntegerCase{"600", 600}, IntegerCase{"600.9", 600},
                                           IntegerCase{"-0.5", 0}, IntegerCase{"-0.999", 0},
                                           IntegerCase{"4294967295", 4294967295LL},
                                           IntegerCase{"4294967295.9", 4294967295LL}));

struct OverflowCase {
    const char* json;
    bool isSigned;
    bool negative;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.json << (c.isSigned ? " as int32" : " as uint32"); }

class IntegerOverflow : public ::testing::TestWithParam<OverflowCase> {};
TEST_P(IntegerOverflow, ThrowsTheNumericCastError) {
    const OverflowCase& c = GetParam();
    const std::function<void()> read = [&] {
        if (c.isSigned)
            readItem<int32_t>(c.json);
        else
            readItem<uint32_t>(c.json);
    };
    const char* expected = c.negative ? "bad numeric conversion: negative overflow"
                                      : "bad numeric conversion: positive overflow";
    try {
        read();
        FAIL() << "no exception for " << c.json;
    } catch (const boost::numeric::negative_overflow& e) {
        EXPECT_TRUE(c.negative) << c.json;
        EXPECT_STREQ(e.what(), expected);
    } catch (const boost::numeric::positive_overflow& e) {
        EXPECT_FALSE(c.negative) << c.json;
        EXPECT_STREQ(e.what(), expected);
    }
}
INSTANTIATE_TEST_SUITE_P(Limits, IntegerOverflow,
                         ::testing::Values(OverflowCase{"2147483648", true, false},
                                           OverflowCase{"-2147483649", true, true},
                                           OverflowCase{"1e300", true, false},
                                           OverflowCase{"1e999", true, false},
                                           OverflowCase{"4294967296", false, false},
                                           OverflowCase{"-1", false, true},
                                           OverflowCase{"-1.5", false, true}));

TEST(TypedRead, TextAndBooleans) {
    EXPECT_EQ(readItem<std::string>("\"/dev/tty\\u0053\""), "/dev/ttyS");
    EXPECT_EQ(readItem<std::string>("\"\""), "");
    EXPECT_TRUE(readItem<bool>("true"));
    EXPECT_FALSE(readItem<bool>("false"));
}

struct MismatchCase {
    const char* json;
    const char* wanted;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.json << " as " << c.wanted; }

class TypeMismatch : public ::testing::TestWithParam<MismatchCase> {};
TEST_P(TypeMismatch, ThrowsTypeMismatchWithoutDebugMembers) {
    const MismatchCase& c = GetParam();
    JsonDocument document = kyjson::parseJson(std::string("{\"v\":") + c.json + "}");
    const cJSON* item = cJSON_GetObjectItem(document.get(), "v");
    const std::string wanted = c.wanted;
    try {
        if (wanted == "int32")
            kyjson::getJsonValue<int32_t>(item);
        else if (wanted == "uint32")
            kyjson::getJsonValue<uint32_t>(item);
        else if (wanted == "string")
            kyjson::getJsonValue<std::string>(item);
        else
            kyjson::getJsonValue<bool>(item);
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), -52004);
        jsontest::expectLocationOnlyDescription(e.what(), "jsonErrorsTypeMismatch");
    }
}
INSTANTIATE_TEST_SUITE_P(
    Items, TypeMismatch,
    ::testing::Values(MismatchCase{"\"7\"", "int32"}, MismatchCase{"true", "int32"},
                      MismatchCase{"null", "int32"}, MismatchCase{"[1]", "uint32"},
                      MismatchCase{"{}", "uint32"}, MismatchCase{"7", "string"},
                      MismatchCase{"false", "string"}, MismatchCase{"0", "bool"},
                      MismatchCase{"\"true\"", "bool"}, MismatchCase{"null", "bool"}));

TEST(CheckJsonType, AcceptsTheMatchingTypes) {
    JsonDocument document = kyjson::parseJson(R"({"n":1.5,"s":"x","f":false,"t":true})");
    const cJSON* root = document.get();
    EXPECT_NO_THROW(kyjson::checkJsonType<int32_t>(cJSON_GetObjectItem(root, "n")));
    EXPECT_NO_THROW(kyjson::checkJsonType<uint32_t>(cJSON_GetObjectItem(root, "n")));
    EXPECT_NO_THROW(kyjson::checkJsonType<std::string>(cJSON_GetObjectItem(root, "s")));
    EXPECT_NO_THROW(kyjson::checkJsonType<bool>(cJSON_GetObjectItem(root, "f")));
    EXPECT_NO_THROW(kyjson::checkJsonType<bool>(cJSON_GetObjectItem(root, "t")));
}

TEST(GetValueFromJson, KeyMatchIgnoresLetterCase) {
    std::string port;
    EXPECT_TRUE(kyjson::getValueFromJson(R"({"gpsSerialPort": "/dev/ttyS4"})", "GPSSERIALPORT", port));
    EXPECT_EQ(port, "/dev/ttyS4");
}

TEST(GetValueFromJson, FirstMatchingMemberWins) {
    int32_t value = 0;
    EXPECT_TRUE(kyjson::getValueFromJson(R"({"Mean": 1, "mean": 2})", "mean", value));
    EXPECT_EQ(value, 1);
}

TEST(GetValueFromJson, NullLeavesTheOutputAndMissingAnswersFalse) {
    int32_t number = 42;
    EXPECT_TRUE(kyjson::getValueFromJson(R"({"a": null})", "a", number));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(kyjson::getValueFromJson(R"({"a": 1})", "b", number));
    EXPECT_EQ(number, 42);
    bool flag = true;
    EXPECT_TRUE(kyjson::getValueFromJson(R"({"a": null})", "a", flag));
    EXPECT_TRUE(flag);
    std::string text = "kept";
    EXPECT_FALSE(kyjson::getValueFromJson("[\"a\", 1]", "a", text));
    EXPECT_FALSE(kyjson::getValueFromJson("17", "a", text));
    EXPECT_EQ(text, "kept");
}

TEST(GetValueFromJson, ReadsEachType) {
    const std::string text = R"({"i": -7.9, "u": 600.9, "s": "x", "b": false})";
    int32_t i = 0;
    uint32_t u = 0;
    std::string s;
    bool b = true;
    EXPECT_TRUE(kyjson::getValueFromJson(text, "i", i));
    EXPECT_TRUE(kyjson::getValueFromJson(text, "u", u));
    EXPECT_TRUE(kyjson::getValueFromJson(text, "s", s));
    EXPECT_TRUE(kyjson::getValueFromJson(text, "b", b));
    EXPECT_EQ(i, -7);
    EXPECT_EQ(u, 600u);
    EXPECT_EQ(s, "x");
    EXPECT_FALSE(b);
}

TEST(GetValueFromJson, WrongTypeNamesTextAndKey) {
    const std::string text = R"({"count": "7"})";
    int32_t value = 3;
    try {
        kyjson::getValueFromJson(text, "COUNT", value);
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), -52004);
        EXPECT_EQ(value, 3);
        JsonDocument description(cJSON_Parse(e.what()));
        ASSERT_NE(description.get(), nullptr) << e.what();
        EXPECT_EQ(memberNames(description.get()),
                  (std::vector<std::string>{"error_constant", "file", "line", "component", "kysync_debug"}));
        EXPECT_STREQ(cJSON_GetObjectItem(description.get(), "error_constant")->valuestring, "errCode");
        const cJSON* debug = cJSON_GetObjectItem(description.get(), "kysync_debug");
        ASSERT_TRUE(cJSON_IsObject(debug));
        EXPECT_EQ(memberNames(debug), (std::vector<std::string>{"message", "JSON", "key"}));
        EXPECT_STREQ(cJSON_GetObjectItem(debug, "message")->valuestring,
                     "Error parsing: expected data type does not match the parsed value.");
        EXPECT_EQ(std::string(cJSON_GetObjectItem(debug, "JSON")->valuestring), text);
        EXPECT_STREQ(cJSON_GetObjectItem(debug, "key")->valuestring, "COUNT");
    }
}

TEST(GetValueFromJson, InvalidTextPropagatesUnchanged) {
    bool value = false;
    try {
        kyjson::getValueFromJson("not json", "a", value);
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), -52005);
        JsonDocument description(cJSON_Parse(e.what()));
        ASSERT_NE(description.get(), nullptr);
        EXPECT_STREQ(cJSON_GetObjectItem(description.get(), "error_constant")->valuestring,
                     "jsonErrorsInvalidJSON");
        EXPECT_EQ(cJSON_GetObjectItem(description.get(), "kysync_debug"), nullptr);
    }
}

TEST(GetValueFromJson, RangeErrorsPassThroughUntouched) {
    uint32_t value = 1;
    EXPECT_THROW(kyjson::getValueFromJson(R"({"t": 4294967296})", "t", value),
                 boost::numeric::positive_overflow);
    EXPECT_THROW(kyjson::getValueFromJson(R"({"t": -1})", "t", value), boost::numeric::negative_overflow);
    EXPECT_EQ(value, 1u);
}

}  // namespace
