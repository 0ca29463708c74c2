// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "config_check.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json_text.h"
#include "kyjson/text_position.h"

namespace trhost {
namespace {

// Reads the configuration text, compares five known attributes with the JSON types they need, and
// tests two paths for signs of a simulator. describeConfiguration() takes the text and returns a
// view, whose device and serialPort have the form looksLikeSimulator() expects. Nothing here
// changes the text or stops the host: findings come back as words for the caller to print.
constexpr long kFuseSuperMagic = 0x65735546;
// Character-device majors of the UNIX 98 pseudo-terminal slaves.
constexpr unsigned kPtyMajorFirst = 136, kPtyMajorLast = 143;

// Selects both the check in fits() and the wording in kindWords(), so a new value needs a case in
// each.
enum class Kind { Text, Number, Boolean };

struct Attribute {
    const char* name;
    Kind kind;
};

// The order here is the order of the attributes in the summary line.
const Attribute kAttributes[] = {{"gpsDeviceInterface", Kind::Text},
                                 {"gpsSerialPort", Kind::Text},
                                 {"gpsSelfSurveyTime", Kind::Number},
                                 {"mobileMode", Kind::Boolean},
                                 {"recalculatePosition", Kind::Boolean}};

const char* kindWords(Kind kind) {
    switch (kind) {
        case Kind::Text: return "a JSON string";
        case Kind::Number: return "a JSON number of seconds";
        case Kind::Boolean: return "true or false (a JSON boolean, without quotes)";
    }
    return "";
}

// Null never gets as far as "something else": this is asked only after fits() has failed, and
// fits() accepts null.
const char* typeWords(const cJSON* item) {
    if (cJSON_IsString(item)) return "a string";
    if (cJSON_IsNumber(item)) return "a number";
    if (cJSON_IsBool(item)) return "a boolean";
    if (cJSON_IsArray(item)) return "an array";
    if (cJSON_IsObject(item)) return "an object";
    return "something else";
}

bool fits(Kind kind, const cJSON* item) {
    if (cJSON_IsNull(item)) return true;  // the plug-in takes its default
    switch (kind) {
        case Kind::Text: return cJSON_IsString(item);
        case Kind::Number: return cJSON_IsNumber(item);
        case Kind::Boolean: return cJSON_IsBool(item);
    }
    return false;
}

// "line L, column C" of a byte offset.
std::string position(const std::string& text, size_t offset) {
    const kyjson::TextPosition at = kyjson::textPosition(text, offset);
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

}  // namespace

bool readConfigurationFile(const std::string& path, std::string& text, std::string& error) {
    // Cleared first so that a value left by an earlier call is not reported as the reason; if the
    // stream sets none, ENOENT stands in.
    errno = 0;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        error = std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    // The caller's text is assigned only here, so a file that cannot be opened leaves it as it
    // was.
    text = buffer.str();
    return true;
}

ConfigurationView describeConfiguration(const std::string& text) {
    ConfigurationView view;
    // Set before parsing, so broken JSON, an absent attribute, null and a value of the wrong type
    // all leave it true.
    view.recalculatePosition = true;
    const char* end = nullptr;
    // The 0 lets other characters follow the JSON value without an error. When parsing fails, end
    // points at the place where it stopped, which gives the offset for the message.
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), &end, 0);
    if (root == nullptr || !cJSON_IsObject(root)) {
        if (root == nullptr && end != nullptr)
            view.summary = "configuration: not valid JSON (syntax error at " +
                           position(text, static_cast<size_t>(end - text.c_str())) +
                           "), passed on as it is";
        else
            view.summary = "configuration: not a JSON object, passed on as it is";
        // Serves both cases: cJSON_Delete() ignores null and frees a value that is not an object.
        cJSON_Delete(root);
        return view;
    }
    view.json = true;
    view.summary = "configuration:";
    for (const Attribute& attribute : kAttributes) {
        // Letter case does not matter, as for the plug-in.
        const cJSON* item = cJSON_GetObjectItem(root, attribute.name);
        view.summary += std::string(" ") + attribute.name + "=" + (item != nullptr ? valueText(item) : "(absent)");
        // An absent attribute shows in the summary but is no problem.
        if (item == nullptr) continue;
        if (!fits(attribute.kind, item)) {
            view.problems.push_back(std::string("configuration: ") + attribute.name + " is " + typeWords(item) +
                                    " (" + valueText(item) + ") but must be " + kindWords(attribute.kind) +
                                    ": the plug-in will refuse it");
        } else if (attribute.kind == Kind::Number && cJSON_IsNumber(item) &&
                   (item->valuedouble <= -1.0 || item->valuedouble >= 4294967296.0)) {
            // The limits fit a number cut to a whole 32-bit unsigned value: -0.5 and 4294967295.5
            // pass, -1 and 4294967296 are reported.
            view.problems.push_back(std::string("configuration: ") + attribute.name + " " + valueText(item) +
                                    " is out of range: the plug-in takes 0 to 4294967295 seconds");
        }
        // The table has two Text attributes, so the one that is not gpsDeviceInterface must be the
        // serial port; a third would need its own case. The string is copied into the view,
        // because cJSON_Delete() below frees the original.
        if (attribute.kind == Kind::Text && cJSON_IsString(item)) {
            (std::strcmp(attribute.name, "gpsDeviceInterface") == 0 ? view.device : view.serialPort) =
                item->valuestring;
        }
        if (std::strcmp(attribute.name, "recalculatePosition") == 0 && cJSON_IsBool(item))
            view.recalculatePosition = cJSON_IsTrue(item);
    }
    cJSON_Delete(root);
    return view;
}

bool looksLikeSimulator(const std::string& device, const std::string& serialPort, std::string& why) {
    why.clear();
    struct statfs fs {};
    // An empty path or a failing statfs() counts as no sign of a simulator, not as an error.
    if (!device.empty() && statfs(device.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kFuseSuperMagic)
        why = "the board device " + device + " is on a FUSE file system";
    struct stat st {};
    // The device number means something only for device files, hence the S_ISCHR test before the
    // majors are compared. A slave with major 136 matches, a serial port with major 4 does not.
    if (!serialPort.empty() && stat(serialPort.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        major(st.st_rdev) >= kPtyMajorFirst && major(st.st_rdev) <= kPtyMajorLast) {
        if (!why.empty()) why += " and ";
        why += "the serial port " + serialPort + " is a pseudo-terminal";
    }
    return !why.empty();
}

}  // namespace trhost
