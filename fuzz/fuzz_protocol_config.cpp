// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The whole input is the configuration text that initialise hands to
// readProtocolConfig. The reader's documented outcomes are a ProtocolConfig
// or a kyerr::Exception with one of its codes, or a boost numeric overflow
// for the survey time; anything else escapes and is a finding. A failure
// must carry a description that is itself valid JSON; a success must have
// logged exactly the lines of the values taken, after the warnings about
// members that name no attribute.

#include <syslog.h>

#include <cJSON.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kyerr/exception.h"
#include "protocol_config.h"
#include "testsupport/syslog_capture.h"

namespace {

bool isJson(const char* text) {
    cJSON* parsed = cJSON_Parse(text);
    const bool ok = parsed != nullptr;
    cJSON_Delete(parsed);
    return ok;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    testsupport::clearLogs();
    try {
        const satclk::ProtocolConfig config = satclk::readProtocolConfig(text);
        SATCLK_FUZZ_CHECK(isJson(text.c_str()));
        auto lines = testsupport::capturedLogs();
        // First one warning per member that names no attribute, then the values.
        size_t warnings = 0;
        while (warnings < lines.size() && lines[warnings].priority == LOG_WARNING &&
               startsWith(lines[warnings].text, "satclk: Ignoring configuration attribute \""))
            ++warnings;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(warnings));
        SATCLK_FUZZ_CHECK(lines.size() == 2 || lines.size() == 3);
        size_t at = 0;
        if (lines.size() == 3) {
            SATCLK_FUZZ_CHECK(lines[0].priority == LOG_INFO);
            SATCLK_FUZZ_CHECK(lines[0].text == "satclk: Using self survey time " +
                                                   std::to_string(config.selfSurveyTime) + "s from config");
            at = 1;
        } else {
            SATCLK_FUZZ_CHECK(config.selfSurveyTime == 600);
        }
        SATCLK_FUZZ_CHECK(lines[at].text ==
                          std::string("satclk: GPS_ATTR_MOBILE_MODE: ") + (config.mobileMode ? "1" : "0"));
        SATCLK_FUZZ_CHECK(lines[at + 1].text == std::string("satclk: GPS_ATTR_RECALCULATE_POSITION: ") +
                                                    (config.recalculatePosition ? "1" : "0"));
    } catch (const kyerr::Exception& e) {
        const int32_t code = e.code();
        SATCLK_FUZZ_CHECK(code == -52005 || code == -52004 || code == -1073807240);
        SATCLK_FUZZ_CHECK(isJson(e.what()));
        for (const auto& line : testsupport::capturedLogs()) {
            // Nothing but the reader's own lines, and no success line after a failure.
            SATCLK_FUZZ_CHECK(startsWith(line.text, "satclk: "));
            SATCLK_FUZZ_CHECK(!startsWith(line.text, "satclk: GPS_ATTR_RECALCULATE_POSITION: "));
        }
    } catch (const boost::numeric::bad_numeric_cast&) {
        // gpsSelfSurveyTime outside 0..4294967295: the documented overflow error.
        SATCLK_FUZZ_CHECK(isJson(text.c_str()));
    }
    testsupport::clearLogs();
    return 0;
}
