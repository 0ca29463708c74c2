// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "config_diagnostics.h"

#include <cjson/cJSON.h>
#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "kyjson/text_position.h"
#include "protocol_config.h"

namespace satclk {
namespace {

// Explains configuration faults in the log, without returning a result or altering the text. One
// entry point parses the whole text and either locates the syntax error or compares each top-level
// member with this list, using an edit distance to suggest a likely name. The other parses the
// text again to quote a survey time that was refused. An attribute missing from this list would be
// reported as unknown, so it has to match what the configuration reader accepts.
const char* const kAttributes[] = {GPS_ATTR_DEVICE_INTERFACE, GPS_ATTR_SERIAL_PORT, GPS_ATTR_SELF_SURVEY_TIME,
                                   "mobileMode", "recalculatePosition"};

// Edits (insert, delete, replace) between two names, letter case ignored.
size_t distance(const std::string& a, const std::string& b) {
    // A single row serves the whole table: after pass i, row[j] is the distance from the first i
    // letters of a to the first j letters of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because the next column needs it as its diagonal.
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A misspelling, not another program's member: at most a few letters off.
constexpr size_t kMaxSuggestionDistance = 3;

void logSyntaxError(const std::string& text, const char* end) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        syslog(LOG_ERR, "satclk: The configuration is empty: a JSON object with the attributes is needed");
        return;
    }
    // end points into the buffer of this same string, so the subtraction gives a byte offset;
    // without a position, offset 0 is reported.
    const size_t offset = end != nullptr ? static_cast<size_t>(end - text.c_str()) : 0;
    const kyjson::TextPosition at = kyjson::textPosition(text, offset);
    syslog(LOG_ERR, "satclk: The configuration is not valid JSON: syntax error at line %zu, column %zu (byte %zu)",
           at.line, at.column, offset);
}

}  // namespace

void reportConfigurationMistakes(const std::string& text) {
    const char* end = nullptr;
    // The last argument 0 lets text after a complete JSON value pass without an error.
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), &end, 0);
    if (root == nullptr) {
        logSyntaxError(text, end);
        return;
    }
    if (cJSON_IsObject(root)) {
        for (const cJSON* member = root->child; member != nullptr; member = member->next) {
            const std::string name = member->string != nullptr ? member->string : "";
            const auto matches = [&](const char* attribute) { return strcasecmp(name.c_str(), attribute) == 0; };
            if (std::any_of(std::begin(kAttributes), std::end(kAttributes), matches)) continue;
            const char* nearest = nullptr;
            // Starting at 4 with a strict comparison admits distances up to 3 and keeps the
            // earlier attribute on a tie: "mobilMode" is 1 away from mobileMode and gets that
            // suggestion.
            size_t best = kMaxSuggestionDistance + 1;
            for (const char* attribute : kAttributes) {
                const size_t d = distance(name, attribute);
                if (d < best) {
                    best = d;
                    nearest = attribute;
                }
            }
            if (nearest != nullptr)
                syslog(LOG_WARNING, "satclk: Ignoring configuration attribute \"%s\": no such attribute (did you mean %s?)",
                       name.c_str(), nearest);
            else
                syslog(LOG_WARNING, "satclk: Ignoring configuration attribute \"%s\": no such attribute",
                       name.c_str());
        }
    }
    cJSON_Delete(root);
}

void reportSurveyTimeOutOfRange(const std::string& text) {
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = root != nullptr ? cJSON_GetObjectItem(root, GPS_ATTR_SELF_SURVEY_TIME) : nullptr;
    char value[64] = "?";
    // The "?" stays when the text does not parse or the member is absent or not a number, since
    // cJSON_IsNumber accepts null. The number is copied out here because item belongs to root,
    // which is deleted next.
    if (cJSON_IsNumber(item)) std::snprintf(value, sizeof value, "%.17g", item->valuedouble);
    cJSON_Delete(root);
    syslog(LOG_ERR, "satclk: %s %s is out of range: allowed are 0 to 4294967295 seconds", GPS_ATTR_SELF_SURVEY_TIME,
           value);
}

}  // namespace satclk
