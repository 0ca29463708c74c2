// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The instance configuration that the host hands to initialise.

#include <cstdint>
#include <string>

namespace satclk {

// Attribute names of the protocol configuration, shared by every reader.
inline constexpr const char* GPS_ATTR_DEVICE_INTERFACE = "gpsDeviceInterface";
inline constexpr const char* GPS_ATTR_SERIAL_PORT = "gpsSerialPort";
inline constexpr const char* GPS_ATTR_SELF_SURVEY_TIME = "gpsSelfSurveyTime";

struct ProtocolConfig {
    std::string deviceInterface;
    std::string serialPort;
    uint32_t selfSurveyTime = 600;  // seconds
    bool mobileMode = false;
    bool recalculatePosition = true;
};

// Reads the five attributes (names matched without regard to letter case)
// and logs the values taken. Throws kyerr::Exception for text that is not
// JSON (-52005), an attribute of the wrong type (-52004), a missing device
// attribute (kysyncerr_invParameter) or a missing mobileMode /
// recalculatePosition (-52005); a survey time outside 0..4294967295 throws the
// boost numeric overflow error.
ProtocolConfig readProtocolConfig(const std::string& configurationText);

}  // namespace satclk
