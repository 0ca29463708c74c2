// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyjson/cJSONUtils.h"

#include <boost/numeric/conversion/cast.hpp>

#include "kyerr/exception.h"

namespace kyjson {
namespace {

void requireType(bool matches) {
    if (!matches) KYERR_RAISE(jsonErrorsTypeMismatch);
}

}  // namespace

template <>
void checkJsonType<int32_t>(const cJSON* item) {
    requireType(cJSON_IsNumber(item));
}

template <>
void checkJsonType<uint32_t>(const cJSON* item) {
    requireType(cJSON_IsNumber(item));
}

template <>
void checkJsonType<std::string>(const cJSON* item) {
    requireType(cJSON_IsString(item) && item->valuestring != nullptr);
}

template <>
void checkJsonType<bool>(const cJSON* item) {
    requireType(cJSON_IsBool(item));
}

// numeric_cast truncates toward zero and reports a value outside the range
// after truncation (v <= min - 1 or v >= max + 1) as negative/positive
// overflow.
template <>
int32_t getJsonValue<int32_t>(const cJSON* item) {
    checkJsonType<int32_t>(item);
    return boost::numeric_cast<int32_t>(item->valuedouble);
}

template <>
uint32_t getJsonValue<uint32_t>(const cJSON* item) {
    checkJsonType<uint32_t>(item);
    return boost::numeric_cast<uint32_t>(item->valuedouble);
}

template <>
std::string getJsonValue<std::string>(const cJSON* item) {
    checkJsonType<std::string>(item);
    return std::string(item->valuestring);
}

template <>
bool getJsonValue<bool>(const cJSON* item) {
    checkJsonType<bool>(item);
    return cJSON_IsTrue(item) != 0;
}

}  // namespace kyjson
