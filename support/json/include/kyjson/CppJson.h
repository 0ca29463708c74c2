// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Thin C++ layer over cJSON: an owning handle for one tree, and parsing,
// printing and item creation that turn cJSON's null results into exceptions.

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace kyjson {

// Owns the root of one cJSON tree; the tree is deleted with the handle.
class JsonDocument {
public:
    JsonDocument() noexcept = default;
    explicit JsonDocument(cJSON* root) noexcept : root_(root) {}
    JsonDocument(JsonDocument&& other) noexcept : root_(other.release()) {}
    JsonDocument& operator=(JsonDocument&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    ~JsonDocument() { reset(); }

    // Deletes the tree held so far and takes root (may be null).
    void reset(cJSON* root = nullptr) noexcept;
    cJSON* get() const noexcept { return root_; }
    // Gives the tree up without deleting it.
    cJSON* release() noexcept {
        cJSON* root = root_;
        root_ = nullptr;
        return root;
    }

private:
    cJSON* root_ = nullptr;
};

// The first JSON value of text; trailing text is ignored. Throws
// kyerr::Exception jsonErrorsInvalidJSON when it does not parse.
JsonDocument parseJson(const std::string& text);

// Formatted (indented, multi-line) text of item. Throws std::bad_alloc when
// cJSON cannot print it.
std::string printJson(const cJSON* item);

// New items; std::bad_alloc when cJSON cannot allocate them. The caller owns
// the result until it is added to an object.
cJSON* createJsonObject();
cJSON* createJsonValue(int8_t value);
cJSON* createJsonValue(uint8_t value);
cJSON* createJsonValue(int32_t value);
cJSON* createJsonValue(bool value);
cJSON* createJsonValue(const char* value);
cJSON* createJsonValue(const std::string& value);
// Any other argument type would convert silently to one of the above (a
// uint32_t to bool, an int64_t to int32_t...); refuse it at compile time.
template <typename T>
cJSON* createJsonValue(T value) = delete;

// Adds item to object under name; object owns item afterwards. When the name
// cannot be copied the item is deleted and std::bad_alloc thrown, so the item
// never leaks.
void addJsonMember(cJSON* object, const char* name, cJSON* item);

}  // namespace kyjson
