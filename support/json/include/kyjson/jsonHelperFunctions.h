// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Reading one member of a JSON text by key.

#include <cstdint>
#include <string>

namespace kyjson {

// Parses text afresh and looks key up among the members of its top-level
// value, ignoring letter case (the first match wins).
//   - no such member: false, out untouched;
//   - member is null: true, out untouched;
//   - otherwise: true, out holds the member's value.
// Throws jsonErrorsInvalidJSON for text that does not parse; a member of the
// wrong type throws errCode (-52004) whose description has "kysync_debug"
// with "message", "JSON" (the text) and "key"; integer range errors are the
// boost numeric overflow exceptions. Defined for int32_t, uint32_t,
// std::string and bool.
template <typename T>
bool getValueFromJson(const std::string& text, const char* key, T& out);

extern template bool getValueFromJson<int32_t>(const std::string&, const char*, int32_t&);
extern template bool getValueFromJson<uint32_t>(const std::string&, const char*, uint32_t&);
extern template bool getValueFromJson<std::string>(const std::string&, const char*, std::string&);
extern template bool getValueFromJson<bool>(const std::string&, const char*, bool&);

}  // namespace kyjson
