// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// getValueFromJson for the four value types. The input is split into a key
// and a JSON text; each read is checked against what the text means when
// cJSON parses it directly: the member found without regard to letter case,
// null leaving the output alone, the JSON type the output needs, integers
// rounded toward zero with the numeric cast's range errors, and the -52004
// report naming the text and the key.

#include <cJSON.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "fuzz_support.h"
#include "kyerr/exception.h"
#include "kyjson/jsonHelperFunctions.h"
#include "testsupport/syslog_capture.h"

namespace {

struct Expected {
    bool invalidJson = false;
    const cJSON* member = nullptr;
};

// Checks the rewrapped type mismatch: its description is an object with
// "kysync_debug" holding "message", "JSON" (the text) and "key".
void checkMismatchReport(const kyerr::Exception& e, const char* text, const char* key) {
    SATCLK_FUZZ_CHECK(e.code() == -52004);
    cJSON* report = cJSON_Parse(e.what());
    SATCLK_FUZZ_CHECK(report != nullptr);
    const cJSON* constant = cJSON_GetObjectItemCaseSensitive(report, "error_constant");
    SATCLK_FUZZ_CHECK(cJSON_IsString(constant) && std::strcmp(constant->valuestring, "errCode") == 0);
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(report, "kysync_debug");
    SATCLK_FUZZ_CHECK(cJSON_IsObject(debug));
    const cJSON* json = cJSON_GetObjectItemCaseSensitive(debug, "JSON");
    const cJSON* reportedKey = cJSON_GetObjectItemCaseSensitive(debug, "key");
    SATCLK_FUZZ_CHECK(cJSON_IsString(json) && std::strcmp(json->valuestring, text) == 0);
    SATCLK_FUZZ_CHECK(cJSON_IsString(reportedKey) && std::strcmp(reportedKey->valuestring, key) == 0);
    cJSON_Delete(report);
}

template <typename T>
void readAs(const std::string& text, const char* key, const Expected& expected, bool (*wantedType)(const cJSON*)) {
    T out{};
    const T before = out;
    try {
        const bool found = kyjson::getValueFromJson(text, key, out);
        SATCLK_FUZZ_CHECK(!expected.invalidJson);
        SATCLK_FUZZ_CHECK(found == (expected.member != nullptr));
        if (!found || cJSON_IsNull(expected.member)) {
            SATCLK_FUZZ_CHECK(out == before);
            return;
        }
        SATCLK_FUZZ_CHECK(wantedType(expected.member));
        if constexpr (std::is_same_v<T, std::string>) {
            SATCLK_FUZZ_CHECK(out == expected.member->valuestring);
        } else if constexpr (std::is_same_v<T, bool>) {
            SATCLK_FUZZ_CHECK(out == (cJSON_IsTrue(expected.member) != 0));
        } else {
            SATCLK_FUZZ_CHECK(static_cast<double>(out) == std::trunc(expected.member->valuedouble));
        }
    } catch (const kyerr::Exception& e) {
        if (expected.invalidJson) {
            SATCLK_FUZZ_CHECK(e.code() == -52005);
            return;
        }
        SATCLK_FUZZ_CHECK(expected.member != nullptr && !cJSON_IsNull(expected.member));
        SATCLK_FUZZ_CHECK(!wantedType(expected.member));
        checkMismatchReport(e, text.c_str(), key);
        SATCLK_FUZZ_CHECK(out == before);
    } catch (const boost::numeric::negative_overflow&) {
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            SATCLK_FUZZ_CHECK(expected.member != nullptr && cJSON_IsNumber(expected.member));
            SATCLK_FUZZ_CHECK(expected.member->valuedouble <= static_cast<double>(INT64_C(-1) + std::numeric_limits<T>::min()));
        } else {
            SATCLK_FUZZ_CHECK(false);
        }
    } catch (const boost::numeric::positive_overflow&) {
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            SATCLK_FUZZ_CHECK(expected.member != nullptr && cJSON_IsNumber(expected.member));
            SATCLK_FUZZ_CHECK(expected.member->valuedouble >= static_cast<double>(INT64_C(1) + std::numeric_limits<T>::max()));
        } else {
            SATCLK_FUZZ_CHECK(false);
        }
    }
}

bool isNumber(const cJSON* item) { return cJSON_IsNumber(item); }
bool isString(const cJSON* item) { return cJSON_IsString(item) && item->valuestring != nullptr; }
bool isBool(const cJSON* item) { return cJSON_IsBool(item); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Key up to the first NUL (at most 64 bytes), the JSON text after it.
    const char* begin = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(begin, '\0', size < 65 ? size : 65);
    std::string key, text;
    if (nul != nullptr) {
        const size_t keyLength = static_cast<size_t>(static_cast<const char*>(nul) - begin);
        key.assign(begin, keyLength);
        text.assign(begin + keyLength + 1, size - keyLength - 1);
    } else {
        text.assign(begin, size);
    }
    if (text.find('\0') != std::string::npos) return -1;  // the readers see C texts only

    Expected expected;
    cJSON* root = cJSON_Parse(text.c_str());
    expected.invalidJson = root == nullptr;
    expected.member = root ? cJSON_GetObjectItem(root, key.c_str()) : nullptr;

    readAs<int32_t>(text, key.c_str(), expected, isNumber);
    readAs<uint32_t>(text, key.c_str(), expected, isNumber);
    readAs<std::string>(text, key.c_str(), expected, isString);
    readAs<bool>(text, key.c_str(), expected, isBool);

    cJSON_Delete(root);
    testsupport::clearLogs();
    return 0;
}
