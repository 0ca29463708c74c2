// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "protocol_config.h"

#include <syslog.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "config_diagnostics.h"
#include "kyerr/exception.h"
#include "kyjson/jsonHelperFunctions.h"

namespace satclk {

// Builds the configuration from the JSON text in a fixed order and leaves by exception at the
// first check that fails. The diagnostics run first, so their advice is in the log even if a later
// lookup throws. The device attributes, mobileMode and recalculatePosition are required, while the
// survey time may be absent.
ProtocolConfig readProtocolConfig(const std::string& configurationText) {
    ProtocolConfig config;
    // Beside the reader's own lines and codes: what to fix, in words.
    reportConfigurationMistakes(configurationText);

    // Both lookups finish before either result is tested, so one message covers either or both
    // being absent.
    const bool haveDevice =
        kyjson::getValueFromJson(configurationText, GPS_ATTR_DEVICE_INTERFACE, config.deviceInterface);
    const bool haveSerialPort =
        kyjson::getValueFromJson(configurationText, GPS_ATTR_SERIAL_PORT, config.serialPort);

    bool haveSurveyTime = false;
    try {
        haveSurveyTime = kyjson::getValueFromJson(configurationText, GPS_ATTR_SELF_SURVEY_TIME, config.selfSurveyTime);
    } catch (const boost::numeric::bad_numeric_cast&) {
        // The overflow error stays the failure; the line names the key.
        reportSurveyTimeOutOfRange(configurationText);
        // Rethrows the same exception object; swallowing it would let reading go on as if the key
        // were absent.
        throw;
    }
    if (haveSurveyTime) syslog(LOG_INFO, "satclk: Using self survey time %us from config", config.selfSurveyTime);

    if (!haveDevice || !haveSerialPort) {
        syslog(LOG_ERR,
               "satclk: At least one of the required protocol config attributes %s and %s were not found "
               "in kelm.json",
               GPS_ATTR_DEVICE_INTERFACE, GPS_ATTR_SERIAL_PORT);
        KYERR_RAISE_SYNC(kysyncerr_invParameter, {{"func", "kykelmtr_initialize"}});
    }

    // The default in ProtocolConfig does not stand in for a missing key here: absence is an error,
    // and the same holds for recalculatePosition below.
    if (!kyjson::getValueFromJson(configurationText, "mobileMode", config.mobileMode)) {
        syslog(LOG_ERR, "satclk: A setting for GPS_ATTR_MOBILE_MODE was not found");
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "kykelmtr_initialize"}});
    }
    syslog(LOG_INFO, "satclk: GPS_ATTR_MOBILE_MODE: %d", config.mobileMode ? 1 : 0);

    if (!kyjson::getValueFromJson(configurationText, "recalculatePosition", config.recalculatePosition)) {
        syslog(LOG_ERR, "satclk: A setting for GPS_ATTR_RECALCULATE_POSITION was not found");
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "kykelmtr_initialize"}});
    }
    syslog(LOG_INFO, "satclk: GPS_ATTR_RECALCULATE_POSITION: %d", config.recalculatePosition ? 1 : 0);

    return config;
}

}  // namespace satclk
