// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "protocol_config.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <boost/numeric/conversion/cast.hpp>
#include <string>
#include <vector>

#include "kyerr/exception.h"
#include "testsupport/syslog_capture.h"

namespace testsupport {
// Found by argument-dependent lookup when tests compare captured lines.
bool operator==(const LogLine& a, const LogLine& b) { return a.priority == b.priority && a.text == b.text; }
// Lets a failed comparison show priority and text instead of the raw bytes of the object.
void PrintTo(const LogLine& line, std::ostream* os) { *os << "<" << line.priority << "> " << line.text; }
}  // namespace testsupport

namespace {

using satclk::ProtocolConfig;
using testsupport::LogLine;

// Expected lines are compared whole, including the priority, so a change of wording or of level in
// the reader has to be repeated here.
const LogLine kMobile0{LOG_INFO, "satclk: GPS_ATTR_MOBILE_MODE: 0"};
const LogLine kMobile1{LOG_INFO, "satclk: GPS_ATTR_MOBILE_MODE: 1"};
const LogLine kRecalc0{LOG_INFO, "satclk: GPS_ATTR_RECALCULATE_POSITION: 0"};
const LogLine kRecalc1{LOG_INFO, "satclk: GPS_ATTR_RECALCULATE_POSITION: 1"};
// One line stands for both attributes: it is expected once, whether one of them or both are
// missing.
const LogLine kDeviceMissing{LOG_ERR,
                             "satclk: At least one of the required protocol config attributes gpsDeviceInterface "
                             "and gpsSerialPort were not found in kelm.json"};
const LogLine kMobileMissing{LOG_ERR, "satclk: A setting for GPS_ATTR_MOBILE_MODE was not found"};
const LogLine kRecalcMissing{LOG_ERR, "satclk: A setting for GPS_ATTR_RECALCULATE_POSITION was not found"};

// A null meant stands for a name that resembles no attribute, and the hint is left out. For
// example, "MobileMod" with "mobileMode" ends in: no such attribute (did you mean mobileMode?).
LogLine unknownLine(const char* name, const char* meant) {
    std::string text = std::string("satclk: Ignoring configuration attribute \"") + name + "\": no such attribute";
    if (meant != nullptr) text += std::string(" (did you mean ") + meant + "?)";
    return {LOG_WARNING, text};
}

// Takes the seconds as text, so that the printed form is pinned as well: 3600.7 in the
// configuration has to appear as 3600.
LogLine surveyLine(const char* seconds) {
    return {LOG_INFO, std::string("satclk: Using self survey time ") + seconds + "s from config"};
}


// A bare member without braces, ready to be joined by config(). The value has to agree with kDev
// below, as that of kSerial has to agree with kTty.
const char* kDevice = R"("gpsDeviceInterface": "/dev/kb7731-0")";
const char* kSerial = R"("gpsSerialPort": "/dev/ttyS4")";

// Joins ready-made members into one object in the order given. The separator is empty for the
// first member and ", " from then on, so two members a and b give {a, b} and an empty list gives
// {}. Members are not checked, which lets the tables build texts with wrong types or unknown
// names.
std::string config(std::initializer_list<std::string> members) {
    std::string text = "{";
    const char* separator = "";
    for (const auto& m : members) {
        text += separator + m;
        separator = ", ";
    }
    return text + "}";
}

// One configuration text that must be read, with the values and the complete list of log lines it
// must give.
struct AcceptedCase {
    const char* name;
    std::string text;
    ProtocolConfig expected;
    std::vector<LogLine> logs;
};

// Mind the order of the last two arguments: mobile comes before recalc, and swapping them would
// still compile.
ProtocolConfig makeConfig(std::string device, std::string serial, uint32_t survey, bool mobile, bool recalc) {
    ProtocolConfig c;
    c.deviceInterface = std::move(device);
    c.serialPort = std::move(serial);
    c.selfSurveyTime = survey;
    c.mobileMode = mobile;
    c.recalculatePosition = recalc;
    return c;
}

// Without this GoogleTest would describe the parameter by its bytes when a case is listed or
// fails.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptedCase> {
protected:
    // Captured lines outlive a test, and the body compares the full list, so lines of an earlier
    // case must be gone first.
    void SetUp() override { testsupport::clearLogs(); }
};

TEST_P(Accepted, ReadsValuesAndLogsThemInOrder) {
    const AcceptedCase& c = GetParam();
    const ProtocolConfig got = satclk::readProtocolConfig(c.text);
    // Compared field by field, so that a failure names the value that differs.
    EXPECT_EQ(got.deviceInterface, c.expected.deviceInterface);
    EXPECT_EQ(got.serialPort, c.expected.serialPort);
    EXPECT_EQ(got.selfSurveyTime, c.expected.selfSurveyTime);
    EXPECT_EQ(got.mobileMode, c.expected.mobileMode);
    EXPECT_EQ(got.recalculatePosition, c.expected.recalculatePosition);
    // Equality of the whole list: an extra, missing or reordered line fails the case as well as a
    // wrong one.
    EXPECT_EQ(testsupport::capturedLogs(), c.logs);
}

const std::string kDev = "/dev/kb7731-0";
const std::string kTty = "/dev/ttyS4";

// Lines come in a fixed order, whatever the order of the members: unknown names, survey time,
// mobile mode, recalculate position. An absent survey time gives 600 without a line, while an
// explicit null gives 600 and logs it. Fractions are cut towards zero, so 3600.7 gives 3600 and
// -0.5 gives 0, which is still in range. Null also counts as present for the other attributes: the
// paths become empty strings, mobileMode false and recalculatePosition true. Names match
// regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Configurations, Accepted,
    ::testing::Values(
        AcceptedCase{"AllFive",
                     config({kDevice, kSerial, R"("gpsSelfSurveyTime": 1200)", R"("mobileMode": true)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 1200, true, false), {surveyLine("1200"), kMobile1, kRecalc0}},
        AcceptedCase{"SurveyTimeAbsent",
                     config({kDevice, kSerial, R"("mobileMode": false)", R"("recalculatePosition": true)"}),
                     makeConfig(kDev, kTty, 600, false, true), {kMobile0, kRecalc1}},
        AcceptedCase{"SurveyTimeNull",
                     config({kDevice, kSerial, R"("gpsSelfSurveyTime": null)", R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 600, false, false), {surveyLine("600"), kMobile0, kRecalc0}},
        AcceptedCase{"SurveyTimeFractionTruncated",
                     config({kDevice, kSerial, R"("gpsSelfSurveyTime": 3600.7)", R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 3600, false, false), {surveyLine("3600"), kMobile0, kRecalc0}},
        AcceptedCase{"SurveyTimeSmallNegativeIsZero",
                     config({kDevice, kSerial, R"("gpsSelfSurveyTime": -0.5)", R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 0, false, false), {surveyLine("0"), kMobile0, kRecalc0}},
        AcceptedCase{"SurveyTimeLargest",
                     config({kDevice, kSerial, R"("gpsSelfSurveyTime": 4294967295)", R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 4294967295u, false, false),
                     {surveyLine("4294967295"), kMobile0, kRecalc0}},
        AcceptedCase{"NamesInCapitals",
                     R"({"GPSDEVICEINTERFACE": "/dev/a", "GPSSERIALPORT": "/dev/b", "GPSSELFSURVEYTIME": 5,
                         "MOBILEMODE": true, "RECALCULATEPOSITION": true})",
                     makeConfig("/dev/a", "/dev/b", 5, true, true), {surveyLine("5"), kMobile1, kRecalc1}},
        AcceptedCase{"NullsTakeTheirDefaults",
                     R"({"gpsDeviceInterface": null, "gpsSerialPort": null, "mobileMode": null,
                         "recalculatePosition": null})",
                     makeConfig("", "", 600, false, true), {kMobile0, kRecalc1}},
        // A member that matches no attribute is ignored, but never silently.
        AcceptedCase{"OtherMembersWarnedAndIgnored",
                     config({R"("name": "GPS")", kDevice, R"("extra": [1, 2])", kSerial, R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 600, false, false),
                     {unknownLine("name", nullptr), unknownLine("extra", nullptr), kMobile0, kRecalc0}},
        AcceptedCase{"MisspelledNamesWarnedWithTheAttributeMeant",
                     config({kDevice, kSerial, R"("gpsSelfSurvyTime": 60)", R"("MobileMod": true)",
                             R"("mobileMode": false)", R"("recalculatePosition": false)"}),
                     makeConfig(kDev, kTty, 600, false, false),
                     {unknownLine("gpsSelfSurvyTime", "gpsSelfSurveyTime"), unknownLine("MobileMod", "mobileMode"),
                      kMobile0, kRecalc0}}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// One configuration text that must be refused, with the error it must raise and the lines logged
// up to that point.
struct RejectedCase {
    const char* name;
    std::string text;
    int32_t code;
    // The "error_constant" member of the JSON description carried by the exception, checked apart
    // from the numeric code because several failures share -52005.
    const char* errorConstant;
    // Expected "kysync_debug" members (name, value); empty: no such member.
    std::vector<std::pair<std::string, std::string>> debug;
    // Empty for a value of the wrong type: that failure is told by the exception alone.
    std::vector<LogLine> logs;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public ::testing::TestWithParam<RejectedCase> {
protected:
    void SetUp() override { testsupport::clearLogs(); }
};

// The exception's what() is itself a JSON object, so the test parses it and compares members
// instead of the raw text.
TEST_P(Rejected, FailsWithCodeDescriptionAndOnlyTheLinesBefore) {
    const RejectedCase& c = GetParam();
    try {
        satclk::readProtocolConfig(c.text);
        // FAIL returns from the test body, so an accepted text is reported once and the log
        // comparison below is not reached.
        FAIL() << "accepted";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), c.code);
        cJSON* description = cJSON_Parse(e.what());
        // Stops before the lookups when the description does not parse. Nothing leaks on this
        // early return, because there is no tree yet.
        ASSERT_NE(description, nullptr) << e.what();
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(description, "error_constant")->valuestring, c.errorConstant);
        const cJSON* debug = cJSON_GetObjectItemCaseSensitive(description, "kysync_debug");
        std::vector<std::pair<std::string, std::string>> gotDebug;
        // Collects the members in the order they stand in the tree, so the order in the table
        // matters too. A missing "kysync_debug" leaves the list empty, and a value that is not a
        // string shows up as "?".
        for (const cJSON* m = debug ? debug->child : nullptr; m != nullptr; m = m->next)
            gotDebug.emplace_back(m->string, cJSON_IsString(m) ? m->valuestring : "?");
        EXPECT_EQ(gotDebug, c.debug) << e.what();
        cJSON_Delete(description);
    }
    EXPECT_EQ(testsupport::capturedLogs(), c.logs);
}

// The debug members expected whenever a required attribute is missing; type mismatches carry
// message, JSON and key instead.
const std::vector<std::pair<std::string, std::string>> kFunc{{"func", "kykelmtr_initialize"}};
const char* kMismatchMessage = "Error parsing: expected data type does not match the parsed value.";
// Kept as a constant because the case needs it twice: as the input and as the "JSON" debug member,
// which repeats the whole input.
const std::string kStringMobile =
    config({kDevice, kSerial, R"("mobileMode": "false")", R"("recalculatePosition": false)"});
// recalculatePosition is missing here too, yet the expected error names only gpsSerialPort and no
// line is logged: the wrong type is found before missing attributes are reported.
const std::string kNumericPort = config({kDevice, R"("gpsSerialPort": 4)", R"("mobileMode": false)"});

INSTANTIATE_TEST_SUITE_P(
    Configurations, Rejected,
    ::testing::Values(
        // Not JSON: the code stays, one line says where the text breaks.
        RejectedCase{"NotJson", "gpsDeviceInterface=/dev/kb7731-0", -52005, "jsonErrorsInvalidJSON", {},
                     {{LOG_ERR, "satclk: The configuration is not valid JSON: syntax error at line 1, column 1 "
                                "(byte 0)"}}},
        RejectedCase{"SyntaxErrorOnALaterLine", "{\n  \"gpsSerialPort\": \"/dev/ttyS4\",\n  \"mobileMode\" false\n}",
                     -52005, "jsonErrorsInvalidJSON", {},
                     {{LOG_ERR, "satclk: The configuration is not valid JSON: syntax error at line 3, column 16 "
                                "(byte 50)"}}},
        RejectedCase{"EmptyText", "", -52005, "jsonErrorsInvalidJSON", {},
                     {{LOG_ERR, "satclk: The configuration is empty: a JSON object with the attributes is needed"}}},
        RejectedCase{"SerialPortMissing",
                     config({kDevice, R"("mobileMode": false)", R"("recalculatePosition": false)"}),
                     static_cast<int32_t>(0xBFFF0078u), "kysyncerr_invParameter", kFunc, {kDeviceMissing}},
        RejectedCase{"DeviceMissingAfterSurveyLine",
                     config({kSerial, R"("gpsSelfSurveyTime": 60)", R"("mobileMode": false)",
                             R"("recalculatePosition": false)"}),
                     -1073807240, "kysyncerr_invParameter", kFunc, {surveyLine("60"), kDeviceMissing}},
        RejectedCase{"DevicesAndMobileModeMissing", R"({"recalculatePosition": false})", -1073807240,
                     "kysyncerr_invParameter", kFunc, {kDeviceMissing}},
        RejectedCase{"MobileModeMissing", config({kDevice, kSerial, R"("recalculatePosition": false)"}), -52005,
                     "kyhpxerr_invalidParameter", kFunc, {kMobileMissing}},
        RejectedCase{"RecalculatePositionMissing", config({kDevice, kSerial, R"("mobileMode": true)"}), -52005,
                     "kyhpxerr_invalidParameter", kFunc, {kMobile1, kRecalcMissing}},
        RejectedCase{"MobileModeAsString", kStringMobile, -52004, "errCode",
                     {{"message", kMismatchMessage}, {"JSON", kStringMobile}, {"key", "mobileMode"}}, {}},
        RejectedCase{"SerialPortAsNumber", kNumericPort, -52004, "errCode",
                     {{"message", kMismatchMessage}, {"JSON", kNumericPort}, {"key", "gpsSerialPort"}}, {}}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

// One survey time outside the 32-bit unsigned range. value is pasted into the JSON text as it
// stands, and what is the message of the Boost exception.
struct RangeCase {
    const char* name;
    const char* value;
    const char* what;
    // Differs from value where the number is written with an exponent: 1e12 is shown as
    // 1000000000000.
    const char* shown;  // the value as the line names it
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class SurveyTimeOutOfRange : public ::testing::TestWithParam<RangeCase> {
protected:
    // Needed for the same reason as in the other suites: the body expects exactly one captured
    // line.
    void SetUp() override { testsupport::clearLogs(); }
};

TEST_P(SurveyTimeOutOfRange, FailsWithTheOverflowErrorAndALineNamingKeyAndRange) {
    const RangeCase& c = GetParam();
    const std::string text = config({kDevice, kSerial, std::string(R"("gpsSelfSurveyTime": )") + c.value,
                                     R"("mobileMode": false)", R"("recalculatePosition": false)"});
    // Declared outside the try block because it is filled inside the handler, while the exception
    // is still current, and examined after the handler has ended.
    kyerr::Status status;
    try {
        satclk::readProtocolConfig(text);
        FAIL() << "accepted";
    } catch (const boost::numeric::bad_numeric_cast& e) {
        EXPECT_STREQ(e.what(), c.what);
        // What the entry point makes of it for the host.
        kyerr::statusFromCurrentException(status);
    }
    EXPECT_EQ(status.code, -52003);
    ASSERT_NE(status.text(), nullptr);
    cJSON* description = cJSON_Parse(status.text());
    ASSERT_NE(description, nullptr) << status.text();
    // The Boost message must survive the conversion to a status, as a member of the JSON text the
    // host receives.
    const cJSON* what = cJSON_GetObjectItemCaseSensitive(description, "std_exception_what");
    ASSERT_TRUE(cJSON_IsString(what)) << status.text();
    EXPECT_STREQ(what->valuestring, c.what);
    cJSON_Delete(description);
    // The range error is the only line: the reader stops there, before the "Using self survey
    // time" line and before the two flags are logged.
    EXPECT_EQ(testsupport::capturedLogs(),
              (std::vector<LogLine>{{LOG_ERR, std::string("satclk: gpsSelfSurveyTime ") + c.shown +
                                                  " is out of range: allowed are 0 to 4294967295 seconds"}}));
}

// The values lie just beyond the limits of the accepted table. 4294967295 is accepted and
// 4294967296 is not; -0.5 is cut to 0 and accepted, while -1 is a negative overflow.
INSTANTIATE_TEST_SUITE_P(
    Values, SurveyTimeOutOfRange,
    ::testing::Values(RangeCase{"MinusOne", "-1", "bad numeric conversion: negative overflow", "-1"},
                      RangeCase{"TenToThe12", "1e12", "bad numeric conversion: positive overflow", "1000000000000"},
                      RangeCase{"TwoToThe32", "4294967296", "bad numeric conversion: positive overflow",
                                "4294967296"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Pins the spelling, capitals included. The reader matches names regardless of case, so the
// configuration cases alone would not notice a constant whose capitals had changed.
TEST(ProtocolConfigNames, AreTheHostsAttributeNames) {
    EXPECT_STREQ(satclk::GPS_ATTR_DEVICE_INTERFACE, "gpsDeviceInterface");
    EXPECT_STREQ(satclk::GPS_ATTR_SERIAL_PORT, "gpsSerialPort");
    EXPECT_STREQ(satclk::GPS_ATTR_SELF_SURVEY_TIME, "gpsSelfSurveyTime");
}

}  // namespace
