// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The --plot picture of a run: the board clock offset of every paired pulse,
// the self-survey progress, and marks for each start, restart and missed
// pulse, over the seconds since trhost began. Each series is a group with its
// own id ("offsets", "survey", "starts", "restarts", "missed").

#include <string>

#include "run_record.h"

namespace trhost {

std::string plotSvg(const RecordSnapshot& record, const std::string& title);

}  // namespace trhost
