// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The --watch view: one screen, redrawn once a second, with the instance's
// state, the quality the host was last given, the time it got, the
// receiver, the survey, the position, the last pulses' board clock offsets
// and their statistics, and the plug-in's latest notable lines; fitted to
// the terminal (watch_layout.h). What it shows is a table of rows and
// fields (watchRows) and of statistics columns (watchColumns), each with the
// priority that decides what a narrow terminal leaves out.

#include <string>
#include <vector>

#include "run_record.h"
#include "watch_layout.h"

namespace trhost {

constexpr size_t kWatchPulses = 16;

struct ScreenSize {
    size_t columns = 80;
    size_t rows = 24;
};

std::vector<Row> watchRows(const RecordSnapshot& record, const std::string& cycle, uint64_t nowTaiNs);
std::vector<Column> watchColumns(const RecordSnapshot& record);

// The frame's lines: at most size.rows of them, each shorter than
// size.columns (a character in the last column would make some terminals
// wrap). `title` names the plug-in and configuration; `cycle` is "start 1 of 2".
std::vector<std::string> watchFrame(const RecordSnapshot& record, const std::string& title, const std::string& cycle,
                                    uint64_t nowTaiNs, ScreenSize size);

}  // namespace trhost
