// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Typed reading of one cJSON item. A wrong item type throws kyerr::Exception
// with jsonErrorsTypeMismatch; integers outside the wanted range throw
// boost::numeric::negative_overflow / positive_overflow.

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace kyjson {

// Returns when item has the JSON type that T is read from: number for
// int32_t and uint32_t, string for std::string, false/true for bool.
template <typename T>
void checkJsonType(const cJSON* item);

// checkJsonType, then the value: integers truncated toward zero from the
// number's double, text copied, bool true exactly for the true type.
template <typename T>
T getJsonValue(const cJSON* item);

template <> void checkJsonType<int32_t>(const cJSON* item);
template <> void checkJsonType<uint32_t>(const cJSON* item);
template <> void checkJsonType<std::string>(const cJSON* item);
template <> void checkJsonType<bool>(const cJSON* item);

template <> int32_t getJsonValue<int32_t>(const cJSON* item);
template <> uint32_t getJsonValue<uint32_t>(const cJSON* item);
template <> std::string getJsonValue<std::string>(const cJSON* item);
template <> bool getJsonValue<bool>(const cJSON* item);

}  // namespace kyjson
