// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "json_text.h"

#include <cstdio>

namespace trhost {

// Builds JSON fragments as plain strings for callers to join; valueText passes string items
// through jsonString and leaves arrays and objects to cJSON.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall into the control
    // branch.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value) {
    char buffer[32];
    // 17 significant digits bring back the same double when read.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string valueText(const cJSON* item) {
    if (cJSON_IsString(item)) return jsonString(item->valuestring);
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    if (cJSON_IsNull(item)) return "null";
    if (cJSON_IsNumber(item)) {
        char buffer[32];
        // 15 digits hide binary rounding: 0.1 stays 0.1, where 17 would give 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.15g", item->valuedouble);
        return buffer;
    }
    char* printed = cJSON_PrintUnformatted(item);
    std::string text = printed != nullptr ? printed : "?";
    // The text has been copied, and a null pointer is accepted here.
    cJSON_free(printed);
    return text;
}

}  // namespace trhost
