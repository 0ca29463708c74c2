// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What trhost says about the configuration before it hands it to the
// plug-in: why the file cannot be read, where its JSON is broken, which values
// have a type the plug-in will refuse, and whether the paths look like the
// simulator's.

#include <string>
#include <vector>

namespace trhost {

// False with the reason in words (strerror) when the file cannot be read.
bool readConfigurationFile(const std::string& path, std::string& text, std::string& error);

struct ConfigurationView {
    bool json = false;                  // a JSON object
    std::string summary;                // "configuration: gpsDeviceInterface=\"...\" ..."
    std::vector<std::string> problems;  // one line per value the plug-in will refuse
    std::string device, serialPort;     // when they are strings
    bool recalculatePosition = false;   // true also when absent or null (the plug-in's default)
};

ConfigurationView describeConfiguration(const std::string& text);

// True when the board device lives on a FUSE file system or the serial port
// is a pseudo-terminal, as the simulator's do; `why` says which.
bool looksLikeSimulator(const std::string& device, const std::string& serialPort, std::string& why);

}  // namespace trhost
