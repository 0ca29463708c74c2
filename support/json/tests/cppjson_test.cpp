// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyjson/CppJson.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error_description.h"
#include "kyerr/exception.h"

namespace {

using kyjson::JsonDocument;

using jsontest::memberNames;

template <typename T, typename = void>
struct CanCreateValue : std::false_type {};
template <typename T>
struct CanCreateValue<T, std::void_t<decltype(kyjson::createJsonValue(std::declval<T>()))>>
    : std::true_type {};

static_assert(CanCreateValue<int8_t>::value && CanCreateValue<uint8_t>::value &&
              CanCreateValue<int32_t>::value && CanCreateValue<bool>::value &&
              CanCreateValue<const char*>::value && CanCreateValue<std::string>::value &&
              CanCreateValue<const char (&)[4]>::value);
// Types that would otherwise convert silently to a different JSON value.
static_assert(!CanCreateValue<uint32_t>::value && !CanCreateValue<int64_t>::value &&
              !CanCreateValue<double>::value && !CanCreateValue<int16_t>::value &&
              !CanCreateValue<char>::value);

// cJSON allocates through replaceable hooks; failing them after a number of
// allocations drives every null-result path of the wrappers.
int allocationsLeft = -1;
void* limitedMalloc(size_t size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(size);
}

class FailingAllocator : public ::testing::Test {
protected:
    void failAfter(int allocations) {
        allocationsLeft = allocations;
        cJSON_Hooks hooks{limitedMalloc, std::free};
        cJSON_InitHooks(&hooks);
    }
    void TearDown() override {
        allocationsLeft = -1;
        cJSON_InitHooks(nullptr);
    }
};

TEST(JsonDocument, ReleaseHandsOverTheTreeAndResetTakesANewOne) {
    JsonDocument document(cJSON_CreateObject());
    cJSON* root = document.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(document.release(), root);
    EXPECT_EQ(document.get(), nullptr);

    document.reset(root);  // owned again; freed by the destructor (ASan checks)
    EXPECT_EQ(document.get(), root);
    document.reset(cJSON_CreateArray());
    EXPECT_TRUE(cJSON_IsArray(document.get()));
    document.reset();
    EXPECT_EQ(document.get(), nullptr);
}

TEST(JsonDocument, MoveTransfersOwnership) {
    JsonDocument a(cJSON_CreateObject());
    cJSON* root = a.get();
    JsonDocument b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), root);
    JsonDocument c(cJSON_CreateArray());
    c = std::move(b);
    EXPECT_EQ(c.get(), root);
    EXPECT_EQ(b.get(), nullptr);
}

TEST(ParseJson, TakesTheFirstValueAndIgnoresTrailingText) {
    JsonDocument document = kyjson::parseJson("{\"meanX\": 5} trailing garbage");
    ASSERT_TRUE(cJSON_IsObject(document.get()));
    EXPECT_EQ(memberNames(document.get()), std::vector<std::string>{"meanX"});
    EXPECT_EQ(cJSON_GetObjectItem(document.get(), "meanX")->valuedouble, 5.0);
}

class ParseJsonInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseJsonInvalid, ThrowsInvalidJsonWithTheLocationOnly) {
    try {
        kyjson::parseJson(GetParam());
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), -52005);
        jsontest::expectLocationOnlyDescription(e.what(), "jsonErrorsInvalidJSON");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseJsonInvalid,
                         ::testing::Values("", "   ", "{", "{\"a\":}", "nul", "{\"a\" 1}", "'x'"));

TEST(BuildJson, MembersKeepInsertionOrderAndPrintFormatted) {
    JsonDocument object(kyjson::createJsonObject());
    kyjson::addJsonMember(object.get(), "s8", kyjson::createJsonValue(int8_t{-128}));
    kyjson::addJsonMember(object.get(), "u8", kyjson::createJsonValue(uint8_t{255}));
    kyjson::addJsonMember(object.get(), "s32", kyjson::createJsonValue(int32_t{-2147483647 - 1}));
    kyjson::addJsonMember(object.get(), "yes", kyjson::createJsonValue(true));
    kyjson::addJsonMember(object.get(), "no", kyjson::createJsonValue(false));
    kyjson::addJsonMember(object.get(), "text", kyjson::createJsonValue("a \"b\""));
    kyjson::addJsonMember(object.get(), "string", kyjson::createJsonValue(std::string("c")));

    EXPECT_EQ(kyjson::printJson(object.get()),
              "{\n"
              "\t\"s8\":\t-128,\n"
              "\t\"u8\":\t255,\n"
              "\t\"s32\":\t-2147483648,\n"
              "\t\"yes\":\ttrue,\n"
              "\t\"no\":\tfalse,\n"
              "\t\"text\":\t\"a \\\"b\\\"\",\n"
              "\t\"string\":\t\"c\"\n"
              "}");
}

TEST(BuildJson, ItemThatCannotBeAddedIsFreedAndReported) {
    // A null object makes cJSON refuse the item; the wrapper must not leak it.
    EXPECT_THROW(kyjson::addJsonMember(nullptr, "a", kyjson::createJsonValue(true)), std::bad_alloc);
}

TEST_F(FailingAllocator, CreatingAnObjectThrowsOutOfMemory) {
    failAfter(0);
    EXPECT_THROW(kyjson::createJsonObject(), std::bad_alloc);
}

TEST_F(FailingAllocator, CreatingValuesThrowsOutOfMemory) {
    failAfter(0);
    EXPECT_THROW(kyjson::createJsonValue(int8_t{1}), std::bad_alloc);
    EXPECT_THROW(kyjson::createJsonValue(uint8_t{1}), std::bad_alloc);
    EXPECT_THROW(kyjson::createJsonValue(int32_t{1}), std::bad_alloc);
    EXPECT_THROW(kyjson::createJsonValue(true), std::bad_alloc);
    EXPECT_THROW(kyjson::createJsonValue(std::string("x")), std::bad_alloc);
    failAfter(1);  // the item, but not the copy of its text
    EXPECT_THROW(kyjson::createJsonValue("x"), std::bad_alloc);
}

TEST_F(FailingAllocator, NameThatCannotBeCopiedThrowsOutOfMemory) {
    JsonDocument object(kyjson::createJsonObject());
    cJSON* item = kyjson::createJsonValue(true);
    failAfter(0);
    EXPECT_THROW(kyjson::addJsonMember(object.get(), "name", item), std::bad_alloc);
    EXPECT_EQ(object.get()->child, nullptr);
}

TEST_F(FailingAllocator, PrintingThrowsOutOfMemory) {
    JsonDocument object(kyjson::createJsonObject());
    kyjson::addJsonMember(object.get(), "a", kyjson::createJsonValue(int32_t{1}));
    failAfter(0);
    EXPECT_THROW(kyjson::printJson(object.get()), std::bad_alloc);
}

}  // namespace
