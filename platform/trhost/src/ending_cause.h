// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Why an instance failed, in words, from the plug-in's own log lines: the
// configuration command the receiver refused or left unanswered (named by
// the configuration step logged just before it), a damaged stored position
// file with what to do about it, or else the last error line. trhost reads
// the lines the plug-in writes anyway; it asks the plug-in for nothing.

#include <string>

namespace trhost {

class EndingCause {
public:
    // Every line of the plug-in, without its "satclk: " prefix, in order.
    void take(int priority, const std::string& body);

    // The last fault in words, "" before any.
    const std::string& lastFault() const { return lastFault_; }
    // How a run that stopped by itself ended, in words; "" while it has not.
    const std::string& ending() const { return ending_; }

private:
    std::string lastStep_;      // the configuration step logged last
    std::string lastFault_;
    std::string damagedFile_;   // the stored position, when the plug-in found it damaged
    std::string ending_;
};

// "Setting pDop and pAcc masks." -> "the position masks (CFG-NAV5)"; a step
// this table does not know is named by its own line.
std::string configurationStepInWords(const std::string& step);

}  // namespace trhost
