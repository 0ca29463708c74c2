// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "metadata.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <syslog.h>

#include <atomic>
#include <filesystem>
#include <clocale>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "position_store.h"
#include "testsupport/syslog_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace kb7731;

// ---- status ------------------------------------------------------------------

struct Records {
    NavSolRecord navSol{};
    NavTimegpsRecord navTimegps{};
    TimSvinRecord timSvin{};
    NavVelNedRecord navVelNed{};
    bool timTpReceived = true;
    bool antenna = true;
};

// Every record in, antenna on, 8 satellites, time valid, a good 3D fix.
Records goodRecords() {
    Records r;
    r.navSol.received = 1;
    r.navSol.numSV = 8;
    r.navSol.pDOP = 150;
    r.navSol.gpsFix = 3;
    r.navSol.flags = 0x01;
    r.navTimegps.received = 1;
    r.navTimegps.valid = 0x07;
    r.navTimegps.leapS = 18;
    r.timSvin.received = 1;
    r.navVelNed.received = 1;
    return r;
}

struct StatusCase {
    const char* name;
    void (*change)(Records&);
    uint8_t status;
    int antennaQueries;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class GpsStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GpsStatus, FirstMatchingRuleWins) {
    Records r = goodRecords();
    GetParam().change(r);
    int queries = 0;
    const uint8_t status = computeGpsStatus(r.navSol, r.navTimegps, r.timSvin, r.navVelNed, r.timTpReceived, [&] {
        ++queries;
        return r.antenna;
    });
    EXPECT_EQ(status, GetParam().status);
    EXPECT_EQ(queries, GetParam().antennaQueries);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GpsStatus,
    ::testing::Values(
        StatusCase{"NavSolMissing", [](Records& r) { r.navSol.received = 0; }, 0, 0},
        StatusCase{"NavTimegpsMissing", [](Records& r) { r.navTimegps.received = 0; }, 0, 0},
        StatusCase{"TimSvinMissing", [](Records& r) { r.timSvin.received = 0; }, 0, 0},
        StatusCase{"NoTimTpUsed", [](Records& r) { r.timTpReceived = false; }, 0, 0},
        StatusCase{"NavVelNedMissing", [](Records& r) { r.navVelNed.received = 0; }, 0, 0},
        StatusCase{"AntennaMissing", [](Records& r) { r.antenna = false; }, 1, 1},
        StatusCase{"NoSatellites", [](Records& r) { r.navSol.numSV = 0; }, 2, 1},
        StatusCase{"OneSatellite", [](Records& r) { r.navSol.numSV = 1; }, 3, 1},
        StatusCase{"TwoSatellites", [](Records& r) { r.navSol.numSV = 2; }, 4, 1},
        StatusCase{"ThreeSatellitesWhateverTheFix",
                   [](Records& r) {
                       r.navSol.numSV = 3;
                       r.navSol.pDOP = 9999;
                       r.navSol.gpsFix = 0;
                       r.navTimegps.valid = 0;
                   },
                   5, 1},
        StatusCase{"WeekInvalid", [](Records& r) { r.navSol.numSV = 4; r.navTimegps.valid = 0x05; }, 6, 1},
        StatusCase{"TimeOfWeekInvalid", [](Records& r) { r.navTimegps.valid = 0x06; }, 6, 1},
        StatusCase{"PdopOver1200With3dFix", [](Records& r) { r.navSol.pDOP = 1201; }, 7, 1},
        StatusCase{"PdopOver1200TimeOnlyFixNotOk",
                   [](Records& r) {
                       r.navSol.pDOP = 1201;
                       r.navSol.gpsFix = 5;
                       r.navSol.flags = 0;
                   },
                   9, 1},
        StatusCase{"PdopOver1200TimeOnlyFixOk", [](Records& r) { r.navSol.pDOP = 1201; r.navSol.gpsFix = 5; }, 10, 1},
        StatusCase{"Pdop1200IsGood", [](Records& r) { r.navSol.pDOP = 1200; }, 10, 1},
        StatusCase{"FixNotOk", [](Records& r) { r.navSol.flags = 0; }, 9, 1},
        StatusCase{"TimeOnlyFixNotOk", [](Records& r) { r.navSol.gpsFix = 5; r.navSol.flags = 0; }, 9, 1},
        StatusCase{"NoFix", [](Records& r) { r.navSol.gpsFix = 0; }, 9, 1},
        StatusCase{"TwoDFix", [](Records& r) { r.navSol.gpsFix = 2; }, 9, 1},
        StatusCase{"GpsWithDeadReckoning", [](Records& r) { r.navSol.gpsFix = 4; }, 10, 1},
        StatusCase{"TimeOnlyFix", [](Records& r) { r.navSol.gpsFix = 5; }, 10, 1},
        StatusCase{"UnknownFixKind", [](Records& r) { r.navSol.gpsFix = 6; }, 0, 1},
        StatusCase{"GoodFixSurveying", [](Records& r) { r.timSvin.active = 1; }, 11, 1},
        StatusCase{"TimeOnlyFixBadPdopSurveying",
                   [](Records& r) {
                       r.navSol.pDOP = 5000;
                       r.navSol.gpsFix = 5;
                       r.timSvin.active = 1;
                   },
                   11, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct StateCase {
    uint8_t status;
    uint8_t percent;
    uint8_t state;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << "status" << int(c.status) << "_percent" << int(c.percent);
}

class GpsState : public ::testing::TestWithParam<StateCase> {};
TEST_P(GpsState, FollowsStatusAndSurvey) {
    EXPECT_EQ(computeGpsState(GetParam().status, GetParam().percent), GetParam().state);
}
INSTANTIATE_TEST_SUITE_P(Rules, GpsState,
                         ::testing::Values(StateCase{0, 100, 4}, StateCase{1, 50, 4}, StateCase{2, 100, 3},
                                           StateCase{10, 100, 3}, StateCase{10, 0, 1}, StateCase{11, 1, 1},
                                           StateCase{9, 2, 2}, StateCase{11, 99, 2}));

// ---- survey progress -----------------------------------------------------------

class SurveyBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "metadata_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        file = root / "ky-vantic" / "position.json";
        testsupport::clearLogs();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The real store on a test path, counting attempts.
    SurveyContext context(bool mobile, bool recalc, uint32_t surveyTime) {
        SurveyContext c;
        c.mobileMode = mobile;
        c.recalculatePosition = recalc;
        c.selfSurveyTime = surveyTime;
        c.positionSaved = &positionSaved;
        c.saveFailureLogged = &saveFailureLogged;
        c.save = [this](int32_t x, int32_t y, int32_t z, bool logFailure) {
            ++saves;
            return position_store_detail::savePositionTo(file.string(), x, y, z, logFailure);
        };
        return c;
    }
    fs::path root, file;
    std::atomic<bool> positionSaved{false};
    std::atomic<bool> saveFailureLogged{false};
    int saves = 0;
};

struct SurveyCase {
    const char* name;
    bool mobile, recalc;
    uint32_t surveyTime;
    bool savedBefore;
    uint32_t obs;
    uint8_t active, valid;
    uint8_t percent;
    bool selfSurveyActive;
    int saves;
};
void PrintTo(const SurveyCase& c, std::ostream* os) { *os << c.name; }

class SurveyProgress : public SurveyBase, public ::testing::WithParamInterface<SurveyCase> {};

TEST_P(SurveyProgress, PercentActiveAndSave) {
    const SurveyCase& c = GetParam();
    positionSaved = c.savedBefore;
    TimSvinRecord svin{};
    svin.received = 1;
    svin.obs = c.obs;
    svin.active = c.active;
    svin.valid = c.valid;
    svin.meanX = 163983513;
    svin.meanY = -422920651;
    svin.meanZ = 446888859;
    MetadataSnapshot snapshot;
    snapshot.selfSurveyActive = true;  // the progress decides it afresh
    const SurveyContext ctx = context(c.mobile, c.recalc, c.surveyTime);

    updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_EQ(snapshot.surveyPercentComplete, c.percent);
    EXPECT_EQ(snapshot.selfSurveyActive, c.selfSurveyActive);
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(positionSaved.load(), c.savedBefore || c.saves == 1);
    EXPECT_EQ(fs::exists(file), c.saves == 1);

    // Later refreshes of the same run never save again.
    updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_EQ(saves, c.saves);
    if (c.saves == 1) {
        EXPECT_EQ(snapshot.surveyPercentComplete, 100);
        int32_t x = 0, y = 0, z = 0;
        ASSERT_TRUE(position_store_detail::loadPositionFrom(file.string(), x, y, z));
        EXPECT_EQ(x, 163983513);
        EXPECT_EQ(y, -422920651);
        EXPECT_EQ(z, 446888859);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurveyProgress,
    ::testing::Values(
        //          name                mobile recalc time saved  obs  act val  %   active saves
        SurveyCase{"NothingYet", false, false, 600, false, 0, 0, 0, 0, false, 0},
        SurveyCase{"HalfWay", false, false, 600, false, 300, 1, 0, 50, true, 0},
        SurveyCase{"TimeReachedStillActive", false, false, 600, false, 600, 1, 0, 99, true, 0},
        SurveyCase{"PastTimeStillActive", false, false, 600, false, 5000, 1, 0, 99, true, 0},
        SurveyCase{"ValidWhileActive", false, false, 600, false, 600, 1, 1, 99, true, 0},
        SurveyCase{"Finished", false, false, 600, false, 600, 0, 1, 100, false, 1},
        SurveyCase{"FinishedEarly", false, false, 600, false, 120, 0, 1, 100, false, 1},
        SurveyCase{"FinishedWhileRecalculating", false, true, 600, false, 600, 0, 1, 100, false, 0},
        SurveyCase{"StoredPositionLoaded", false, false, 600, true, 0, 0, 0, 100, false, 0},
        SurveyCase{"StoredFlagIgnoredWhileRecalculating", false, true, 600, true, 300, 1, 0, 50, true, 0},
        SurveyCase{"SurveyTimeZero", false, false, 0, false, 0, 1, 0, 99, true, 0},
        SurveyCase{"MobileIgnoresTheSurvey", true, false, 600, false, 600, 0, 1, 0, false, 0},
        SurveyCase{"MobileWhileActive", true, false, 600, false, 300, 1, 0, 0, false, 0}),
    [](const ::testing::TestParamInfo<SurveyCase>& info) { return std::string(info.param.name); });

TEST_F(SurveyBase, FailedSaveIsLoggedOncePerRunAndRetried) {
    file = root / "missing" / "ky-vantic" / "position.json";  // the state directory is absent
    TimSvinRecord svin{};
    svin.received = 1;
    svin.valid = 1;
    svin.meanX = 1;
    const SurveyContext ctx = context(false, false, 600);
    MetadataSnapshot snapshot;
    const std::string failure = "satclk: Failed to save json mean position to " + file.string();

    for (int refresh = 0; refresh < 3; ++refresh) updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_EQ(saves, 3);
    EXPECT_FALSE(positionSaved.load());
    EXPECT_EQ(snapshot.surveyPercentComplete, 100);
    EXPECT_EQ(testsupport::countLogsContaining(failure), 1u);
    EXPECT_EQ(testsupport::logTexts(LOG_ERR).size(), 1u);

    // A new protocol run clears the flag: its first failure is logged again.
    saveFailureLogged = false;
    updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_EQ(testsupport::countLogsContaining(failure), 2u);

    // Once the directory is there, the next refresh saves and stops trying.
    fs::create_directories(root / "missing");
    updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_TRUE(positionSaved.load());
    EXPECT_EQ(saves, 5);
    updateSurveyProgress(svin, ctx, snapshot);
    EXPECT_EQ(saves, 5);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Saved json mean position: meanX=1, meanY=0 and meanZ=0"), 1u);
}

// ---- time reference ---------------------------------------------------------------

struct ReferenceCase {
    const char* name;
    uint64_t board;
    bool hostOk;
    uint64_t now;
    bool present;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class TimeReference : public ::testing::TestWithParam<ReferenceCase> {};
TEST_P(TimeReference, PulseAtMostTwoSecondsOld) {
    const ReferenceCase& c = GetParam();
    EXPECT_EQ(isTimeReferencePresent(c.board, c.hostOk, c.now), c.present);
}
constexpr uint64_t kNow = 1767225637000000000ULL;
INSTANTIATE_TEST_SUITE_P(
    Ages, TimeReference,
    ::testing::Values(ReferenceCase{"Fresh", kNow - 980000000ULL, true, kNow, true},
                      ReferenceCase{"ExactlyTwoSeconds", kNow - 2000000000ULL, true, kNow, true},
                      ReferenceCase{"JustOverTwoSeconds", kNow - 2000000001ULL, true, kNow, false},
                      ReferenceCase{"BoardAhead", kNow + 5, true, kNow, true},
                      ReferenceCase{"NeverPaired", 0, true, kNow, false},
                      ReferenceCase{"HostTimeFailed", kNow, false, 0, false}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// ---- the snapshot and the document -------------------------------------------------

class Snapshot : public SurveyBase {
protected:
    MetadataSnapshot make(const MetadataInputs& in, bool mobile = false, bool antenna = true, bool hostOk = true) {
        return makeMetadataSnapshot(
            in, context(mobile, true, 600),
            [&] {
                ++antennaQueries;
                return antenna;
            },
            [&](uint64_t& now) {
                ++hostQueries;
                now = kNow;
                return hostOk;
            });
    }
    int antennaQueries = 0;
    int hostQueries = 0;
};

cJSON* parsed(const std::string& text) {
    cJSON* root = cJSON_Parse(text.c_str());
    EXPECT_NE(root, nullptr) << text;
    return root;
}

std::string member(const std::string& json, const char* key) {
    cJSON* root = parsed(json);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    std::string value = item == nullptr        ? "<absent>"
                        : cJSON_IsString(item) ? item->valuestring
                        : cJSON_IsBool(item)   ? (cJSON_IsTrue(item) ? "true" : "false")
                                               : std::to_string(static_cast<long long>(item->valuedouble));
    cJSON_Delete(root);
    return value;
}

TEST_F(Snapshot, BeforeAnyReceiverMessage) {
    MetadataInputs in;
    in.deviceInterface = "/dev/kb7731-0";
    const MetadataSnapshot s = make(in, false, true, true);
    EXPECT_EQ(antennaQueries, 1);  // only for "antenna connected": the status stopped at step 1
    EXPECT_EQ(hostQueries, 1);
    EXPECT_EQ(buildMetadataJson(s),
              "{\n"
              "\t\"longitude\":\t\"0.000000000000000\",\n"
              "\t\"latitude\":\t\"0.000000000000000\",\n"
              "\t\"altitude\":\t\"0.000000000000000\",\n"
              "\t\"eastVelocity\":\t\"0.000000000000000\",\n"
              "\t\"northVelocity\":\t\"0.000000000000000\",\n"
              "\t\"upVelocity\":\t\"0.000000000000000\",\n"
              "\t\"last timestamp read\":\t\"0\",\n"
              "\t\"last board timestamp read\":\t\"0\",\n"
              "\t\"self-survey active\":\tfalse,\n"
              "\t\"self-survey percent complete\":\t0,\n"
              "\t\"status\":\t0,\n"
              "\t\"satellites available\":\t0,\n"
              "\t\"antenna connected\":\ttrue,\n"
              "\t\"utc offset\":\t0,\n"
              "\t\"utc offset valid\":\tfalse,\n"
              "\t\"time reference present\":\tfalse,\n"
              "\t\"gps state\":\t4,\n"
              "\t\"mobileMode\":\tfalse,\n"
              "\t\"recalculatePosition\":\ttrue,\n"
              "\t\"device name\":\t\"/dev/kb7731-0\",\n"
              "\t\"lastSyncId\":\t0,\n"
              "\t\"tim-tp delivery delay\":\t-1,\n"
              "\t\"receiver protocol version\":\t\"\",\n"
              "\t\"receiver module\":\t\"\",\n"
              "\t\"receiver firmware\":\t\"\",\n"
              "\t\"spoofing state\":\t-1,\n"
              "\t\"jamming state\":\t-1,\n"
              "\t\"jamming indicator\":\t-1,\n"
              "\t\"time accuracy\":\t-1,\n"
              "\t\"integrity verdict\":\t\"trusted\",\n"
              "\t\"integrity reason\":\t\"\",\n"
              "\t\"integrity withheld seconds\":\t0,\n"
              "\t\"leap second pending\":\t0,\n"
              "\t\"leap second event\":\t\"0\"\n"
              "}");
}

TEST_F(Snapshot, DocumentHasTheTwentyOneMembersInOrderWithTheirTypesThenTheDeliveryDelay) {
    MetadataSnapshot s;
    s.status = 11;
    s.satellitesAvailable = 255;
    s.surveyPercentComplete = 100;
    s.gpsState = 3;
    s.utcOffset = -128;
    s.lastTimestampRead = 18446744073709551615ULL;
    s.lastBoardTimestampRead = 1767225637000000001ULL;
    s.selfSurveyActive = true;
    s.antennaConnected = true;
    s.utcOffsetValid = true;
    s.timeReferencePresent = true;
    s.mobileMode = true;
    s.recalculatePosition = true;
    s.deviceName = "dev \"q\"";
    s.lastSyncId = -2147483647 - 1;
    s.timTpDeliveryDelayMs = 1250;
    s.receiverProtocolVersion = "29.20";
    s.receiverModule = "ZED-F9T";
    s.receiverFirmware = "TIM 2.20";
    s.integrity.spoofingState = 3;
    s.integrity.jammingState = 2;
    s.integrity.jammingIndicator = 200;
    s.integrity.timeAccuracyNs = 4500;
    s.integrity.verdict = {"withheld", "GNSS spoofing indicated by the receiver", 61.9};
    s.integrity.leapSecondPending = -1;
    s.integrity.leapSecondEventGpsNs = 1798761618000000000ULL;
    cJSON* root = parsed(buildMetadataJson(s));
    ASSERT_NE(root, nullptr);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"longitude", "string:0.000000000000000"},
        {"latitude", "string:0.000000000000000"},
        {"altitude", "string:0.000000000000000"},
        {"eastVelocity", "string:0.000000000000000"},
        {"northVelocity", "string:0.000000000000000"},
        {"upVelocity", "string:0.000000000000000"},
        {"last timestamp read", "string:18446744073709551615"},
        {"last board timestamp read", "string:1767225637000000001"},
        {"self-survey active", "bool:true"},
        {"self-survey percent complete", "number:100"},
        {"status", "number:11"},
        {"satellites available", "number:255"},
        {"antenna connected", "bool:true"},
        {"utc offset", "number:-128"},
        {"utc offset valid", "bool:true"},
        {"time reference present", "bool:true"},
        {"gps state", "number:3"},
        {"mobileMode", "bool:true"},
        {"recalculatePosition", "bool:true"},
        {"device name", "string:dev \"q\""},
        {"lastSyncId", "number:-2147483648"},
        {"tim-tp delivery delay", "number:1250"},
        {"receiver protocol version", "string:29.20"},
        {"receiver module", "string:ZED-F9T"},
        {"receiver firmware", "string:TIM 2.20"},
        {"spoofing state", "number:3"},
        {"jamming state", "number:2"},
        {"jamming indicator", "number:200"},
        {"time accuracy", "number:4500"},
        {"integrity verdict", "string:withheld"},
        {"integrity reason", "string:GNSS spoofing indicated by the receiver"},
        {"integrity withheld seconds", "number:61"},
        {"leap second pending", "number:-1"},
        {"leap second event", "string:1798761618000000000"}};
    std::vector<std::pair<std::string, std::string>> got;
    for (const cJSON* m = root->child; m != nullptr; m = m->next) {
        std::string value = cJSON_IsString(m)   ? std::string("string:") + m->valuestring
                            : cJSON_IsBool(m)   ? std::string("bool:") + (cJSON_IsTrue(m) ? "true" : "false")
                            : cJSON_IsNumber(m) ? "number:" + std::to_string(static_cast<long long>(m->valuedouble))
                                                : "other";
        got.emplace_back(m->string, value);
    }
    cJSON_Delete(root);
    EXPECT_EQ(got, expected);
}

struct FormatCase {
    const char* name;
    void (*fill)(MetadataInputs&);
    bool mobile;
    const char* key;
    const char* text;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class NumberFormat : public Snapshot, public ::testing::WithParamInterface<FormatCase> {};
TEST_P(NumberFormat, FifteenDecimalsNoExponent) {
    MetadataInputs in;
    GetParam().fill(in);
    EXPECT_EQ(member(buildMetadataJson(make(in, GetParam().mobile)), GetParam().key), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormat,
    ::testing::Values(
        FormatCase{"LongitudeShowsBinaryRounding", [](MetadataInputs& in) { in.navPosLlh.lon = -977300000; }, false,
                   "longitude", "-97.730000000000004"},
        FormatCase{"Latitude", [](MetadataInputs& in) { in.navPosLlh.lat = 302672000; }, false, "latitude",
                   "30.267199999999999"},
        FormatCase{"AltitudeOneMillimetre", [](MetadataInputs& in) { in.navPosLlh.height = 1; }, false, "altitude",
                   "0.001000000000000"},
        FormatCase{"AltitudeNegative", [](MetadataInputs& in) { in.navPosLlh.height = -2500; }, false, "altitude",
                   "-2.500000000000000"},
        FormatCase{"UpIsMinusDownInMobileMode", [](MetadataInputs& in) { in.navVelNed.velD = 250; }, true,
                   "upVelocity", "-2.500000000000000"},
        FormatCase{"UpOfZeroIsNegativeZeroInMobileMode", [](MetadataInputs& in) { in.navVelNed.velD = 0; }, true,
                   "upVelocity", "-0.000000000000000"},
        FormatCase{"EastInMobileMode", [](MetadataInputs& in) { in.navVelNed.velE = -45; }, true, "eastVelocity",
                   "-0.450000000000000"},
        FormatCase{"NorthInMobileMode", [](MetadataInputs& in) { in.navVelNed.velN = 123; }, true, "northVelocity",
                   "1.230000000000000"},
        FormatCase{"UpIsPositiveZeroOutsideMobileMode", [](MetadataInputs& in) { in.navVelNed.velD = 250; }, false,
                   "upVelocity", "0.000000000000000"},
        FormatCase{"EastIsZeroOutsideMobileMode", [](MetadataInputs& in) { in.navVelNed.velE = -45; }, false,
                   "eastVelocity", "0.000000000000000"},
        FormatCase{"LastTimestamp", [](MetadataInputs& in) { in.lastGpsTimestamp = 1767225637000000000ULL; }, false,
                   "last timestamp read", "1767225637000000000"},
        FormatCase{"LastBoardTimestamp", [](MetadataInputs& in) { in.lastBoardTimestamp = 42; }, false,
                   "last board timestamp read", "42"},
        FormatCase{"UtcOffsetFromLeapSeconds",
                   [](MetadataInputs& in) {
                       in.navTimegps.received = 1;
                       in.navTimegps.leapS = 18;
                   },
                   false, "utc offset", "37"},
        FormatCase{"UtcOffsetValidBit",
                   [](MetadataInputs& in) {
                       in.navTimegps.received = 1;
                       in.navTimegps.valid = 0x04;
                   },
                   false, "utc offset valid", "true"},
        FormatCase{"UtcOffsetIgnoredUntilReceived",
                   [](MetadataInputs& in) {
                       in.navTimegps.leapS = 18;
                       in.navTimegps.valid = 0x07;
                   },
                   false, "utc offset", "0"},
        FormatCase{"SatellitesEvenWithoutOtherRecords", [](MetadataInputs& in) { in.navSol.numSV = 12; }, false,
                   "satellites available", "12"},
        FormatCase{"SyncCounterAfterWrap", [](MetadataInputs& in) { in.syncCounter = 0; }, false, "lastSyncId", "0"},
        FormatCase{"SyncCounter", [](MetadataInputs& in) { in.syncCounter = 86400; }, false, "lastSyncId", "86400"},
        FormatCase{"TimeReferencePresent", [](MetadataInputs& in) { in.lastBoardTimestamp = kNow - 1000; }, false,
                   "time reference present", "true"},
        FormatCase{"ReceiverProtocolVersion", [](MetadataInputs& in) { in.receiverProtocolVersion = "29.20"; },
                   false, "receiver protocol version", "29.20"},
        FormatCase{"ReceiverModule", [](MetadataInputs& in) { in.receiverModule = "ZED-F9T"; }, false,
                   "receiver module", "ZED-F9T"},
        FormatCase{"ReceiverFirmware", [](MetadataInputs& in) { in.receiverFirmware = "TIM 2.20"; }, false,
                   "receiver firmware", "TIM 2.20"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Snapshot, FullDataQueriesTheAntennaTwiceAndTheHostOnce) {
    Records r = goodRecords();
    MetadataInputs in;
    in.navSol = r.navSol;
    in.navTimegps = r.navTimegps;
    in.timSvin = r.timSvin;
    in.timSvin.obs = 300;
    in.timSvin.active = 1;
    in.navVelNed = r.navVelNed;
    in.timTpReceived = true;
    in.lastBoardTimestamp = kNow - 500000000ULL;
    const MetadataSnapshot s = make(in);
    EXPECT_EQ(antennaQueries, 2);
    EXPECT_EQ(hostQueries, 1);
    EXPECT_EQ(s.status, 11);
    EXPECT_EQ(s.surveyPercentComplete, 50);
    EXPECT_TRUE(s.selfSurveyActive);
    EXPECT_EQ(s.gpsState, 2);
    EXPECT_EQ(s.utcOffset, 37);
    EXPECT_TRUE(s.utcOffsetValid);
    EXPECT_TRUE(s.timeReferencePresent);
    EXPECT_TRUE(s.antennaConnected);
}

TEST_F(Snapshot, MobileModeOnceDataFlows) {
    Records r = goodRecords();
    MetadataInputs in;
    in.navSol = r.navSol;
    in.navTimegps = r.navTimegps;
    in.timSvin = r.timSvin;
    in.timSvin.valid = 1;  // whatever TIM-SVIN says
    in.navVelNed = r.navVelNed;
    in.timTpReceived = true;
    const MetadataSnapshot s = make(in, true);
    EXPECT_EQ(s.status, 10);
    EXPECT_EQ(s.surveyPercentComplete, 0);
    EXPECT_FALSE(s.selfSurveyActive);
    EXPECT_EQ(s.gpsState, 1);
    EXPECT_TRUE(s.mobileMode);
    EXPECT_EQ(saves, 0);
}

TEST_F(Snapshot, FailedHostTimeMeansNoReference) {
    MetadataInputs in;
    in.lastBoardTimestamp = kNow;
    EXPECT_FALSE(make(in, false, true, false).timeReferencePresent);
    EXPECT_EQ(hostQueries, 1);
}

// A pair half a second old while the protocol is not in RUN (a restart
// under way, a stop): the host has no time, and the document says so.
TEST_F(Snapshot, OutsideRunAFreshPairIsNoReference) {
    MetadataInputs in;
    in.lastBoardTimestamp = kNow - 500000000ULL;
    EXPECT_TRUE(make(in).timeReferencePresent);
    in.delivering = false;
    EXPECT_FALSE(make(in).timeReferencePresent);
}

// A host may install its own locales: a C++ global one whose numbers have a
// decimal comma and grouping, and a C one for printf. The document keeps '.'
// and no grouping under both.
struct CommaGrouping : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(MetadataDocument, HostLocalesChangeNoNumberText) {
    MetadataSnapshot s;
    s.longitude = -1234567.25;
    s.latitude = 30.267199999999999;
    s.altitude = 1e20;
    s.northVelocity = -0.0;
    s.lastTimestampRead = 18446744073709551615ULL;
    s.lastBoardTimestampRead = 1767225637000000001ULL;
    s.deviceName = "/dev/kb7731-0";
    const std::string inClassic = buildMetadataJson(s);
    EXPECT_EQ(member(inClassic, "longitude"), "-1234567.250000000000000");
    EXPECT_EQ(member(inClassic, "altitude"), "100000000000000000000.000000000000000");
    EXPECT_EQ(member(inClassic, "northVelocity"), "-0.000000000000000");
    EXPECT_EQ(member(inClassic, "last timestamp read"), "18446744073709551615");

    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaGrouping));
    const std::string oldNumeric = setlocale(LC_NUMERIC, nullptr);
    // Any installed locale with a decimal comma; the C++ part runs regardless.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (setlocale(LC_NUMERIC, name) != nullptr) break;
    std::ostringstream probe;
    probe << 1234.5;
    const std::string underHostLocales = buildMetadataJson(s);
    setlocale(LC_NUMERIC, oldNumeric.c_str());
    std::locale::global(previous);

    ASSERT_EQ(probe.str(), "1.234,5") << "the host locale was not in effect";
    EXPECT_EQ(underHostLocales, inClassic);
}

// The metadata task publishes the last text again while sameMetadata holds:
// any change of one field that changes the printed document must make the
// snapshots differ, the sign of a zero included.
struct LeapEventCase {
    const char* name;
    int8_t lsChange;
    uint8_t lsValid;
    uint32_t lsITow;
    int32_t timeToEvent;
    int16_t week;
    uint32_t timegpsITow;
    uint8_t timegpsValid;
    uint64_t expectedGpsNs;
};

class LeapEvent : public ::testing::TestWithParam<LeapEventCase> {};

TEST_P(LeapEvent, IsTheAnnouncedSecondOnTheGpsScale) {
    const LeapEventCase& c = GetParam();
    NavTimeLsRecord ls{};
    ls.received = 1;
    ls.lsChange = c.lsChange;
    ls.valid = c.lsValid;
    ls.iTOW = c.lsITow;
    ls.timeToLsEvent = c.timeToEvent;
    NavTimegpsRecord timegps{};
    timegps.received = 1;
    timegps.week = c.week;
    timegps.iTOW = c.timegpsITow;
    timegps.valid = c.timegpsValid;
    EXPECT_EQ(leapSecondEventGpsNs(ls, timegps), c.expectedGpsNs);
    const IntegrityMetadata m = makeIntegrityMetadata({}, {}, ls, timegps, {});
    EXPECT_EQ(m.leapSecondPending, c.expectedGpsNs == 0 ? 0 : (c.lsChange > 0 ? 1 : -1));
}

// GPS week 2400 begins 315964800 + 2400 * 604800 = 1767484800 s after 1970.
INSTANTIATE_TEST_SUITE_P(
    Table, LeapEvent,
    ::testing::Values(LeapEventCase{"Inserted", 1, 3, 100000, 3600, 2400, 100000, 7, 1767488500000000000ULL},
                      LeapEventCase{"Deleted", -1, 3, 100000, 10, 2400, 100000, 7, 1767484910000000000ULL},
                      LeapEventCase{"NoneAnnounced", 0, 3, 100000, 0, 2400, 100000, 7, 0},
                      LeapEventCase{"TimeToEventNotValid", 1, 1, 100000, 3600, 2400, 100000, 7, 0},
                      LeapEventCase{"WeekNotKnown", 1, 3, 100000, 3600, 2400, 100000, 1, 0},
                      // NAV-TIMELS of the week's last second, NAV-TIMEGPS already in the next week.
                      LeapEventCase{"TimeOfWeekWrapped", 1, 3, 604799000, 1, 2401, 0, 7, 1768089600000000000ULL}),
    [](const ::testing::TestParamInfo<LeapEventCase>& info) { return std::string(info.param.name); });

// A generation 9 receiver says it in NAV-STATUS, SEC-SIG and MON-RF: the
// document shows the worst any of them says; -1 where none came.
struct SkyStatesCase {
    const char* name;
    int navStatusSpoof;  // -1: no NAV-STATUS
    int secSigSpoof, secSigJam;  // -1: no SEC-SIG
    int rfJam, rfJamInd;  // -1: no MON-RF
    int32_t spoofing, jamming, indicator;
};

class SkyStates : public ::testing::TestWithParam<SkyStatesCase> {};

TEST_P(SkyStates, TheWorstOfTheMessagesIsTheDocumentsState) {
    const auto& c = GetParam();
    NavStatusRecord status{};
    if (c.navStatusSpoof >= 0) {
        status.received = 1;
        status.flags2 = uint8_t(c.navStatusSpoof << 3);
    }
    SecSigRecord sec{};
    if (c.secSigSpoof >= 0) {
        sec = {1, 1, true, uint8_t(c.secSigJam), true, uint8_t(c.secSigSpoof)};
    }
    MonRfRecord rf{};
    if (c.rfJam >= 0) rf = {1, 2, 0, uint8_t(c.rfJam), 2, 1, uint8_t(c.rfJamInd)};
    const IntegrityMetadata m = makeIntegrityMetadata(status, {}, {}, {}, {}, sec, rf);
    EXPECT_EQ(m.spoofingState, c.spoofing);
    EXPECT_EQ(m.jammingState, c.jamming);
    EXPECT_EQ(m.jammingIndicator, c.indicator);
}

INSTANTIATE_TEST_SUITE_P(
    Generation9, SkyStates,
    ::testing::Values(SkyStatesCase{"NoneCame", -1, -1, -1, -1, -1, -1, -1, -1},
                      SkyStatesCase{"SecSigSaysMore", 1, 3, 2, 1, 20, 3, 2, 20},
                      SkyStatesCase{"NavStatusAndMonRfSayMore", 2, 1, 1, 3, 230, 2, 3, 230},
                      SkyStatesCase{"OnlySecSig", -1, 2, 3, -1, -1, 2, 3, -1}),
    [](const ::testing::TestParamInfo<SkyStatesCase>& info) { return std::string(info.param.name); });

TEST(MetadataDocument, SameMetadataExactlyWhenTheDocumentIsTheSame) {
    MetadataSnapshot base;
    base.status = 10;
    base.satellitesAvailable = 9;
    base.surveyPercentComplete = 40;
    base.gpsState = 2;
    base.utcOffset = 37;
    base.lastTimestampRead = 1400000000000000000ULL;
    base.lastBoardTimestampRead = 1767225637000000001ULL;
    base.longitude = 8.5391825;
    base.latitude = 47.3686498;
    base.altitude = 480.0;
    base.upVelocity = 0.0;
    base.antennaConnected = true;
    base.utcOffsetValid = true;
    base.timeReferencePresent = true;
    base.deviceName = "/dev/kb7731-0";
    base.lastSyncId = 12;
    const std::vector<std::pair<const char*, std::function<void(MetadataSnapshot&)>>> changes = {
        {"status", [](MetadataSnapshot& s) { s.status = 11; }},
        {"satellites", [](MetadataSnapshot& s) { s.satellitesAvailable = 8; }},
        {"percent", [](MetadataSnapshot& s) { s.surveyPercentComplete = 41; }},
        {"gpsState", [](MetadataSnapshot& s) { s.gpsState = 3; }},
        {"utcOffset", [](MetadataSnapshot& s) { s.utcOffset = 36; }},
        {"lastTimestamp", [](MetadataSnapshot& s) { s.lastTimestampRead += 1000000000; }},
        {"lastBoardTimestamp", [](MetadataSnapshot& s) { s.lastBoardTimestampRead += 1; }},
        {"longitude", [](MetadataSnapshot& s) { s.longitude = 8.5391826; }},
        {"latitude", [](MetadataSnapshot& s) { s.latitude = -47.3686498; }},
        {"altitude", [](MetadataSnapshot& s) { s.altitude = 480.001; }},
        {"eastVelocity", [](MetadataSnapshot& s) { s.eastVelocity = 0.01; }},
        {"northVelocity", [](MetadataSnapshot& s) { s.northVelocity = -0.01; }},
        {"upVelocityNegativeZero", [](MetadataSnapshot& s) { s.upVelocity = -0.0; }},
        {"surveyActive", [](MetadataSnapshot& s) { s.selfSurveyActive = true; }},
        {"antenna", [](MetadataSnapshot& s) { s.antennaConnected = false; }},
        {"utcOffsetValid", [](MetadataSnapshot& s) { s.utcOffsetValid = false; }},
        {"timeReference", [](MetadataSnapshot& s) { s.timeReferencePresent = false; }},
        {"mobileMode", [](MetadataSnapshot& s) { s.mobileMode = true; }},
        {"recalculatePosition", [](MetadataSnapshot& s) { s.recalculatePosition = true; }},
        {"deviceName", [](MetadataSnapshot& s) { s.deviceName = "/dev/kb7731-1"; }},
        {"lastSyncId", [](MetadataSnapshot& s) { s.lastSyncId = 13; }},
        {"timTpDeliveryDelay", [](MetadataSnapshot& s) { s.timTpDeliveryDelayMs = 312; }},
        {"receiverProtocolVersion", [](MetadataSnapshot& s) { s.receiverProtocolVersion = "29.20"; }},
        {"receiverModule", [](MetadataSnapshot& s) { s.receiverModule = "NEO-F10T"; }},
        {"receiverFirmware", [](MetadataSnapshot& s) { s.receiverFirmware = "TIM 3.01"; }},
        {"spoofingState", [](MetadataSnapshot& s) { s.integrity.spoofingState = 2; }},
        {"jammingState", [](MetadataSnapshot& s) { s.integrity.jammingState = 3; }},
        {"jammingIndicator", [](MetadataSnapshot& s) { s.integrity.jammingIndicator = 7; }},
        {"timeAccuracy", [](MetadataSnapshot& s) { s.integrity.timeAccuracyNs = 20; }},
        {"verdict", [](MetadataSnapshot& s) { s.integrity.verdict.verdict = "warning"; }},
        {"reason", [](MetadataSnapshot& s) { s.integrity.verdict.reason = "why"; }},
        {"withheldSeconds", [](MetadataSnapshot& s) { s.integrity.verdict.withheldSeconds = 2; }},
        {"leapSecondPending", [](MetadataSnapshot& s) { s.integrity.leapSecondPending = 1; }},
        {"leapSecondEvent", [](MetadataSnapshot& s) { s.integrity.leapSecondEventGpsNs = 5; }},
    };
    const std::string baseText = buildMetadataJson(base);
    EXPECT_TRUE(sameMetadata(base, MetadataSnapshot(base)));
    for (const auto& [name, change] : changes) {
        MetadataSnapshot changed = base;
        change(changed);
        ASSERT_NE(buildMetadataJson(changed), baseText) << name << ": the change must show in the document";
        EXPECT_FALSE(sameMetadata(base, changed)) << name;
        EXPECT_FALSE(sameMetadata(changed, base)) << name;
    }
}

}  // namespace
