// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Words for an operator when the board device or the serial port cannot be
// opened or set up: the system's reason and, where the error points at a
// likely mistake in the configuration or the installation, that mistake.

#include <string>

namespace kb7731 {

// "<strerror(err)>" or "<strerror(err)> (<likely mistake>)". What the path
// is (missing, a regular file, a directory, a character device) is looked
// up on the file system; `wantsTerminal` tells a serial port from the board
// device.
std::string describeDeviceFailure(const std::string& path, int err, bool wantsTerminal);

}  // namespace kb7731
