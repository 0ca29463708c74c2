// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Line and column (both from 1) of a byte offset in a text, for messages
// that point at a JSON syntax error.

#include <cstddef>
#include <string>

namespace kyjson {

struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

inline TextPosition textPosition(const std::string& text, size_t offset) {
    TextPosition at;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else {
            ++at.column;
        }
    }
    return at;
}

}  // namespace kyjson
