// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The --metrics file: the instance's state in the Prometheus text format, for
// node_exporter's textfile collector. Names follow Prometheus conventions:
// base units in the name (seconds, ratio), "_total" for counters.

#include <string>

#include "run_record.h"

namespace trhost {

std::string metricsText(const RecordSnapshot& record);

}  // namespace trhost
