// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Fitting the full-screen view to a terminal: rows of labelled fields, a
// table of columns and whole lines each carry a priority, and what does not
// fit goes, least important first (the highest number), so that a narrow or
// short terminal loses whole fields, columns and lines, never half a number
// and never the top of the screen.

#include <cstddef>
#include <string>
#include <vector>

namespace trhost {

// 0 is never dropped; the higher the number, the sooner it goes.
struct Field {
    int priority;
    std::string text;
};

// "label      field, field, field"; without a label, the fields alone.
struct Row {
    std::string label;
    std::vector<Field> fields;
};

struct Column {
    int priority;
    std::string header;
    std::string value;  // right-aligned under the header
};

struct Line {
    int priority;
    std::string text;
};

constexpr size_t kLabelWidth = 11;

// At most `width` characters: fields are dropped from the least important;
// a single field that is still too long is cut at a space, marked "...".
std::string fitRow(const Row& row, size_t width);
// Two lines, headers above values, as many columns as fit in `width`.
std::vector<std::string> fitTable(std::vector<Column> columns, size_t width);
// `text` cut to `width` at a space (never inside a word or number).
std::string cutToWidth(const std::string& text, size_t width);
// At most `height` lines, keeping the order; the least important lines go
// first, and of equally important ones the earlier.
std::vector<std::string> fitLines(const std::vector<Line>& lines, size_t height);

}  // namespace trhost
