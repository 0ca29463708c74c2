// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Checks of the JSON texts the JSON helpers' errors carry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyjson/CppJson.h"

namespace jsontest {

// The member names of a JSON object, in their order.
inline std::vector<std::string> memberNames(const cJSON* object) {
    std::vector<std::string> names;
    for (const cJSON* m = object->child; m != nullptr; m = m->next) names.emplace_back(m->string);
    return names;
}

// `what` describes an error by its constant and location only: exactly the
// members error_constant, file, line and component.
inline void expectLocationOnlyDescription(const char* what, const char* constant) {
    kyjson::JsonDocument description(cJSON_Parse(what));
    ASSERT_NE(description.get(), nullptr) << what;
    EXPECT_EQ(memberNames(description.get()),
              (std::vector<std::string>{"error_constant", "file", "line", "component"}));
    EXPECT_STREQ(cJSON_GetObjectItem(description.get(), "error_constant")->valuestring, constant);
    EXPECT_STREQ(cJSON_GetObjectItem(description.get(), "component")->valuestring, "satclk");
}

}  // namespace jsontest
