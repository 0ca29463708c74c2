// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "ending_cause.h"

#include <syslog.h>

namespace trhost {
namespace {

// Follows the plug-in's log lines one by one and keeps the latest configuration step, the latest
// fault and, once the protocol stops, the ending in words. take() matches the exact wording of
// those lines, so a changed message in the plug-in needs the same change here. Because a refusal
// or a timeout does not name its command, the lines must arrive in the order they were logged. The
// helpers cut values out of a line and put them into plain words.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size is compared first, since the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value of "member":"value" in a status description, or "".
std::string member(const std::string& text, const std::string& name) {
    // Matches only the form without spaces around the colon.
    const std::string key = "\"" + name + "\":\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t end = text.find('"', at + key.size());
    // In {"error_constant":"abc"} the key starts at 1 and is 18 long, so the value starts at 19;
    // the closing quote is at 22, and 22 - 1 - 18 leaves the 3 letters.
    return end == std::string::npos ? std::string() : text.substr(at + key.size(), end - at - key.size());
}

// What is wrong with a stored position, from the description the plug-in
// gives: a status description (JSON) or a conversion's message.
std::string positionFault(const std::string& description) {
    const std::string constant = member(description, "error_constant");
    if (constant == "jsonErrorsInvalidJSON") return "not valid JSON";
    if (constant == "jsonErrorsTypeMismatch") return "a coordinate is not a number";
    // A constant without words of its own is still shorter and clearer than the whole description,
    // so it is returned before the message text is searched.
    if (!constant.empty()) return constant;
    if (description.find("numeric") != std::string::npos) return "a coordinate out of range";
    return description;
}

// Lines that only pass on a fault another line has named.
bool relaysAFault(const std::string& body) {
    // If such a line were stored as the last fault, it would replace the line that gives the real
    // reason.
    return endsWith(body, " thread throws error") || startsWith(body, "Fatal protocol error") ||
           startsWith(body, "Fatal error in main protocol loop");
}

}  // namespace

std::string configurationStepInWords(const std::string& step) {
    static const struct {
        const char* line;
        const char* words;
    } kSteps[] = {
        {"Resetting GPS receiver.", "the reset (CFG-RST)"},
        {"Setting default measurement rate.", "the measurement rate (CFG-RATE)"},
        {"Setting message rate for NavPosllh.", "the NAV-POSLLH message rate (CFG-MSG)"},
        {"Setting message rate for NavTimegps.", "the NAV-TIMEGPS message rate (CFG-MSG)"},
        {"Setting message rate for TimSvin.", "the TIM-SVIN message rate (CFG-MSG)"},
        {"Setting message rate for TimTp.", "the TIM-TP message rate (CFG-MSG)"},
        {"Disabling SBAS.", "SBAS off (CFG-SBAS)"},
        {"Setting pDop and pAcc masks.", "the position masks, pDOP and accuracy (CFG-NAV5)"},
        {"Setting stationary dynamic model.", "the stationary dynamic model (CFG-NAV5)"},
        {"Setting portable dynamic model.", "the portable dynamic model (CFG-NAV5)"},
        {"Resetting self-survey.", "the time mode reset before a survey (CFG-TMODE2)"},
    };
    // Whole lines are compared first; the two steps below are matched by their beginning only, so
    // whatever follows it in the line does not matter.
    for (const auto& s : kSteps)
        if (step == s.line) return s.words;
    if (startsWith(step, "Starting self-survey")) return "the self-survey (CFG-TMODE2 survey-in)";
    if (startsWith(step, "Fixed position loaded")) return "the fixed position (CFG-TMODE2 fixed mode)";
    if (step.empty()) return "a configuration command";
    return "the command after \"" + step + "\"";
}

namespace {

// The configuration steps are the info lines announcing each command.
bool isConfigurationStep(int priority, const std::string& body) {
    // "Setting TR quality" begins like a step but announces no receiver command. Without this
    // exclusion a later refusal would be blamed on it.
    return priority == LOG_INFO && !startsWith(body, "Setting TR quality") &&
           (startsWith(body, "Resetting ") || startsWith(body, "Setting ") || startsWith(body, "Disabling ") ||
            startsWith(body, "Starting self-survey") || startsWith(body, "Fixed position loaded"));
}

}  // namespace

// Each known line is handled by one branch that returns, so the general rule at the end sees only
// what no branch has taken.
void EndingCause::take(int priority, const std::string& body) {
    if (isConfigurationStep(priority, body)) {
        lastStep_ = body;
        return;
    }
    if (body == "cfgMsg Nak received. Error.") {
        lastFault_ = "the receiver refused " + configurationStepInWords(lastStep_) + " with ACK-NAK";
        return;
    }
    if (body == "No cfgMsg acknowledgement from the receiver. Timeout.") {
        lastFault_ = "the receiver did not acknowledge " + configurationStepInWords(lastStep_) +
                     " in the time allowed";
        return;
    }
    const std::string damaged = "The stored position in ";
    if (startsWith(body, damaged.c_str())) {
        // The first " is damaged (" and the last "): repair" bound the description, so brackets
        // inside it do no harm. If either is missing, the line falls through to the general rule
        // below.
        const size_t is = body.find(" is damaged (");
        const size_t close = body.rfind("): repair or delete the file");
        if (is != std::string::npos && close != std::string::npos && close > is) {
            damagedFile_ = body.substr(damaged.size(), is - damaged.size());
            // 13 is the length of " is damaged (".
            const std::string what = body.substr(is + 13, close - is - 13);
            lastFault_ = "the stored position file " + damagedFile_ + " is damaged (" + positionFault(what) +
                         "): delete it (a survey runs at the next start) or repair it";
            return;
        }
    }
    if (body == "Reached max retry attempts. Stopping protocol.") {
        ending_ = "ten restarts without reaching RUN; the last fault: " +
                  (lastFault_.empty() ? std::string("none logged") : lastFault_);
        return;
    }
    if (startsWith(body, "Fatal protocol error") || startsWith(body, "Fatal error in main protocol loop")) {
        if (!damagedFile_.empty()) {
            ending_ = lastFault_;
            return;
        }
        // "Fatal protocol error CODE in main protocol loop: DESCRIPTION"
        std::string what = body;
        const std::string constant = member(body, "error_constant");
        // With the trailing space the prefix is 21 characters long, and the code runs from there
        // to the next space: "Fatal protocol error 7 in main" gives "7". If no space follows, the
        // rest of the line is taken. Other fatal lines are kept whole.
        if (startsWith(body, "Fatal protocol error ")) {
            const std::string code = body.substr(21, body.find(' ', 21) - 21);
            what = "a fatal error, code " + code + (constant.empty() ? "" : " (" + constant + ")");
        }
        // The fatal line says only that the protocol stopped, so the fault named before it is
        // added when there is one.
        ending_ = lastFault_.empty() ? what : what + "; the last fault: " + lastFault_;
        return;
    }
    // Syslog priorities fall as severity rises, so this takes errors and anything worse.
    if (priority <= LOG_ERR && !relaysAFault(body)) lastFault_ = body;
}

}  // namespace trhost
