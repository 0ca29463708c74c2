// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "watch_layout.h"

#include <algorithm>

namespace trhost {

// Shrinks text to a terminal's size by dropping whole pieces by priority, cutting inside a piece
// only as a last resort. fitRow drops fields and hands what is still too long to cutToWidth;
// fitTable drops columns, and fitLines drops finished lines to meet the height. Widths are counted
// in bytes, so one byte is taken as one screen column.
std::string cutToWidth(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    const char kMore[] = " ...";
    if (width < sizeof kMore) return std::string();
    // sizeof counts the terminator, so the mark takes 4. "alpha beta gamma" at width 14 leaves
    // room 10, where the space is, and gives "alpha beta ..."; at width 12 it gives "alpha ...".
    const size_t room = width - (sizeof kMore - 1);
    const size_t space = text.rfind(' ', room);
    std::string kept = space == std::string::npos || space == 0 ? std::string() : text.substr(0, space);
    while (!kept.empty() && (kept.back() == ',' || kept.back() == ';' || kept.back() == ':')) kept.pop_back();
    return kept + kMore;
}

std::string fitRow(const Row& row, size_t width) {
    std::string head = row.label;
    // "survey" is padded to 11 characters; a label of 11 or more still gets one space after it.
    if (!head.empty()) head.resize(std::max(kLabelWidth, row.label.size() + 1), ' ');
    std::vector<Field> fields = row.fields;
    const auto join = [&] {
        std::string text = head;
        for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ", ") + fields[i].text;
        return text;
    };
    std::string text = join();
    while (text.size() > width && fields.size() > 1) {
        // The last of the least important fields goes.
        size_t drop = 0;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].priority >= fields[drop].priority) drop = i;
        // Nothing droppable is left once the highest priority is 0; the cut below then enforces
        // the width.
        if (fields[drop].priority == 0) break;
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(drop));
        text = join();
    }
    return cutToWidth(text, width);
}

std::vector<std::string> fitTable(std::vector<Column> columns, size_t width) {
    const auto widthOf = [](const Column& c) { return std::max(c.header.size(), c.value.size()); };
    const auto total = [&] {
        size_t sum = 0;
        for (const Column& c : columns) sum += widthOf(c) + 2;
        return sum;
    };
    // Each column costs its wider cell plus two spaces. If none fits, both returned lines are
    // empty.
    while (!columns.empty() && total() > width) {
        size_t drop = 0;
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].priority >= columns[drop].priority) drop = i;
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    std::string header, value;
    for (const Column& c : columns) {
        const size_t w = widthOf(c) + 2;
        header += std::string(w - c.header.size(), ' ') + c.header;
        value += std::string(w - c.value.size(), ' ') + c.value;
    }
    return {header, value};
}

std::vector<std::string> fitLines(const std::vector<Line>& lines, size_t height) {
    std::vector<bool> kept(lines.size(), true);
    size_t count = lines.size();
    while (count > height) {
        // lines.size() means nothing is picked yet. Priorities 0, 7, 7, 3 at height 2 lose the
        // first 7, then the second.
        size_t drop = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (kept[i] && (drop == lines.size() || lines[i].priority > lines[drop].priority)) drop = i;
        kept[drop] = false;
        --count;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (kept[i]) out.push_back(lines[i].text);
    return out;
}

}  // namespace trhost
