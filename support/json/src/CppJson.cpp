// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyjson/CppJson.h"

#include <new>

#include "kyerr/exception.h"

namespace kyjson {
namespace {

cJSON* checkedItem(cJSON* item) {
    if (item == nullptr) throw std::bad_alloc();
    return item;
}

}  // namespace

void JsonDocument::reset(cJSON* root) noexcept {
    if (root_ != nullptr && root_ != root) cJSON_Delete(root_);
    root_ = root;
}

JsonDocument parseJson(const std::string& text) {
    JsonDocument document(cJSON_Parse(text.c_str()));
    if (document.get() == nullptr) KYERR_RAISE(jsonErrorsInvalidJSON);
    return document;
}

std::string printJson(const cJSON* item) {
    char* printed = cJSON_Print(item);
    if (printed == nullptr) throw std::bad_alloc();
    struct Freer {
        char* text;
        ~Freer() { cJSON_free(text); }
    } freer{printed};
    return std::string(printed);
}

cJSON* createJsonObject() { return checkedItem(cJSON_CreateObject()); }
cJSON* createJsonValue(int8_t value) { return checkedItem(cJSON_CreateNumber(value)); }
cJSON* createJsonValue(uint8_t value) { return checkedItem(cJSON_CreateNumber(value)); }
cJSON* createJsonValue(int32_t value) { return checkedItem(cJSON_CreateNumber(value)); }
cJSON* createJsonValue(bool value) { return checkedItem(cJSON_CreateBool(value ? 1 : 0)); }
cJSON* createJsonValue(const char* value) { return checkedItem(cJSON_CreateString(value)); }
cJSON* createJsonValue(const std::string& value) { return createJsonValue(value.c_str()); }

void addJsonMember(cJSON* object, const char* name, cJSON* item) {
    const bool added = cJSON_AddItemToObject(object, name, item) != 0;
    if (!added) {
        // Not linked into the object, so nobody else would free it.
        cJSON_Delete(item);
        throw std::bad_alloc();
    }
    if (item->string == nullptr) throw std::bad_alloc();
}

}  // namespace kyjson
