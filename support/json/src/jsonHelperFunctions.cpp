// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyjson/jsonHelperFunctions.h"

#include "kyerr/exception.h"
#include "kyjson/CppJson.h"
#include "kyjson/cJSONUtils.h"

namespace kyjson {

template <typename T>
bool getValueFromJson(const std::string& text, const char* key, T& out) {
    const JsonDocument document = parseJson(text);
    const cJSON* member = cJSON_GetObjectItem(document.get(), key);
    if (member == nullptr) return false;
    if (cJSON_IsNull(member)) return true;
    try {
        out = getJsonValue<T>(member);
    } catch (const kyerr::Exception& e) {
        if (e.code() != kyerr::jsonErrorsTypeMismatch) throw;
        // Rewrapped so the report shows which text and key were being read.
        KYERR_RAISE_SYNC(errCode, {{"message", "Error parsing: expected data type does not match the parsed value."},
                                   {"JSON", text},
                                   {"key", key}});
    }
    return true;
}

template bool getValueFromJson<int32_t>(const std::string&, const char*, int32_t&);
template bool getValueFromJson<uint32_t>(const std::string&, const char*, uint32_t&);
template bool getValueFromJson<std::string>(const std::string&, const char*, std::string&);
template bool getValueFromJson<bool>(const std::string&, const char*, bool&);

}  // namespace kyjson
