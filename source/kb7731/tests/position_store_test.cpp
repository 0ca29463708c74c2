// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "position_store.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/numeric/conversion/cast.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kyerr/exception.h"
#include "kypaths/program_paths.h"
#include "testsupport/syslog_capture.h"

extern char** environ;

namespace testsupport {
bool operator==(const LogLine& a, const LogLine& b) { return a.priority == b.priority && a.text == b.text; }
void PrintTo(const LogLine& line, std::ostream* os) { *os << "<" << line.priority << "> " << line.text; }
}  // namespace testsupport

namespace {

namespace fs = std::filesystem;
namespace detail = kb7731::position_store_detail;
using testsupport::LogLine;

fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "position_store_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

LogLine loadedLine(int x, int y, int z) {
    return {LOG_INFO, "satclk: Loaded json mean position: meanX=" + std::to_string(x) + ", meanY=" +
                          std::to_string(y) + " and meanZ=" + std::to_string(z)};
}

LogLine savedLine(int x, int y, int z) {
    return {LOG_INFO, "satclk: Saved json mean position: meanX=" + std::to_string(x) + ", meanY=" +
                          std::to_string(y) + " and meanZ=" + std::to_string(z)};
}

class PositionStore : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir();
        directory = root / "ky-vantic";
        fs::create_directory(directory);
        file = directory / "position.json";
        testsupport::clearLogs();
    }
    void TearDown() override {
        detail::setSaveInterruptHook(nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root, directory, file;
};

// ---- load ------------------------------------------------------------------

enum class Outcome {
    Loaded, NotStored, Empty, Missing, NotNearEarth, InvalidJson, TypeMismatch, NegativeOverflow, PositiveOverflow
};

// A real survey-in mean (ECEF cm), about 14 m above the ellipsoid.
constexpr int32_t kX = 163983513, kY = -422920651, kZ = 446888859;

std::string positionJson(int64_t x, int64_t y, int64_t z) {
    return "{\"meanX\": " + std::to_string(x) + ", \"meanY\": " + std::to_string(y) + ", \"meanZ\": " +
           std::to_string(z) + "}";
}

struct LoadCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    Outcome outcome;
    int32_t x = 0, y = 0, z = 0;  // Loaded: the values; Missing: unused
    const char* key = "";         // Missing / TypeMismatch: the key named
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class Load : public PositionStore, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, AnswersAsTheContentDeserves) {
    const LoadCase& c = GetParam();
    if (c.content) writeFile(file, *c.content);
    int32_t x = 11, y = 22, z = 33;
    const auto load = [&] { return detail::loadPositionFrom(file.string(), x, y, z); };
    bool expectDamagedLine = false;
    switch (c.outcome) {
    case Outcome::Loaded:
        ASSERT_TRUE(load());
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(z, c.z);
        EXPECT_EQ(testsupport::capturedLogs(), std::vector<LogLine>{loadedLine(c.x, c.y, c.z)});
        return;
    case Outcome::NotStored:
        EXPECT_FALSE(load());
        EXPECT_TRUE(testsupport::capturedLogs().empty());
        break;
    case Outcome::Empty:
        EXPECT_FALSE(load());
        EXPECT_EQ(testsupport::capturedLogs(),
                  (std::vector<LogLine>{
                      {LOG_WARNING, "satclk: Ignoring json mean position in " + file.string() + ": the file is empty"}}));
        break;
    case Outcome::NotNearEarth: {
        EXPECT_FALSE(load());
        const auto logs = testsupport::capturedLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].priority, LOG_WARNING);
        const std::string start = "satclk: Ignoring json mean position in " + file.string() + ": meanX=" +
                                  std::to_string(c.x) + ", meanY=" + std::to_string(c.y) + " and meanZ=" +
                                  std::to_string(c.z) + " (ECEF cm) lie ";
        EXPECT_EQ(logs[0].text.substr(0, start.size()), start) << logs[0].text;
        const std::string end = " the Earth's surface; surveying again";
        ASSERT_GT(logs[0].text.size(), end.size());
        EXPECT_EQ(logs[0].text.substr(logs[0].text.size() - end.size()), end) << logs[0].text;
        EXPECT_TRUE(logs[0].text.find(" km above ") != std::string::npos ||
                    logs[0].text.find(" km below ") != std::string::npos)
            << logs[0].text;
        break;
    }
    case Outcome::Missing:
        EXPECT_FALSE(load());
        EXPECT_EQ(testsupport::capturedLogs(),
                  (std::vector<LogLine>{{LOG_WARNING, "satclk: Ignoring json mean position in " + file.string() +
                                                          ": no value for " + c.key}}));
        break;
    case Outcome::InvalidJson:
    case Outcome::TypeMismatch:
        expectDamagedLine = true;
        try {
            load();
            FAIL() << "loaded";
        } catch (const kyerr::Exception& e) {
            const bool invalid = c.outcome == Outcome::InvalidJson;
            EXPECT_EQ(e.code(), invalid ? -52005 : -52004);
            cJSON* description = cJSON_Parse(e.what());
            ASSERT_NE(description, nullptr);
            EXPECT_STREQ(cJSON_GetObjectItem(description, "error_constant")->valuestring,
                         invalid ? "jsonErrorsInvalidJSON" : "errCode");
            const cJSON* where = cJSON_GetObjectItem(description, "position_file");
            ASSERT_NE(where, nullptr) << e.what();
            EXPECT_EQ(cJSON_GetObjectItem(where, "path")->valuestring, file.string());
            if (!invalid) {
                const cJSON* debug = cJSON_GetObjectItem(description, "kysync_debug");
                ASSERT_NE(debug, nullptr);
                EXPECT_STREQ(cJSON_GetObjectItem(debug, "key")->valuestring, c.key);
            }
            cJSON_Delete(description);
        }
        break;
    case Outcome::NegativeOverflow:
        expectDamagedLine = true;
        EXPECT_THROW(load(), boost::numeric::negative_overflow);
        break;
    case Outcome::PositiveOverflow:
        expectDamagedLine = true;
        EXPECT_THROW(load(), boost::numeric::positive_overflow);
        break;
    }
    if (expectDamagedLine) {
        // The fatal error that follows is traced to its file.
        const auto logs = testsupport::capturedLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].priority, LOG_ERR);
        const std::string start = "satclk: The stored position in " + file.string() + " is damaged (";
        EXPECT_EQ(logs[0].text.substr(0, start.size()), start) << logs[0].text;
        EXPECT_NE(logs[0].text.find("): repair or delete the file"), std::string::npos) << logs[0].text;
    }
    // Whatever went wrong, the caller's values are left alone.
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 22);
    EXPECT_EQ(z, 33);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, Load,
    ::testing::Values(
        LoadCase{"Written", "{\n\t\"meanX\":\t163983513,\n\t\"meanY\":\t-422920651,\n\t\"meanZ\":\t446888859\n}",
                 Outcome::Loaded, kX, kY, kZ},
        LoadCase{"FractionsTruncated", R"({"meanX": 163983513.9, "meanY": -422920651.9, "meanZ": 446888859})",
                 Outcome::Loaded, kX, kY, kZ},
        LoadCase{"KeysInCapitals", R"({"MEANX": 163983513, "MeanY": -422920651, "meanz": 446888859})",
                 Outcome::Loaded, kX, kY, kZ},
        LoadCase{"OtherMembersAndTrailingText",
                 R"({"note": "x", "meanX": 163983513, "meanY": -422920651, "meanZ": 446888859} garbage)",
                 Outcome::Loaded, kX, kY, kZ},
        // 9 km above the ellipsoid is still a place for an antenna; 11 km
        // above or below is not, nor the Earth's centre.
        LoadCase{"NineKilometresUp", positionJson(164215289, -423518410, 447520495), Outcome::Loaded, 164215289,
                 -423518410, 447520495},
        LoadCase{"ElevenKilometresUp", positionJson(164266794, -423651246, 447660859), Outcome::NotNearEarth,
                 164266794, -423651246, 447660859},
        LoadCase{"ElevenKilometresDown", positionJson(163700232, -422190056, 446116859), Outcome::NotNearEarth,
                 163700232, -422190056, 446116859},
        LoadCase{"EarthCentre", positionJson(0, 0, 0), Outcome::NotNearEarth, 0, 0, 0},
        // The extremes of the integer range convert, and lie in space.
        LoadCase{"ExtremesInSpace", R"({"meanX": 2147483647, "meanY": -2147483648.9, "meanZ": -0})",
                 Outcome::NotNearEarth, 2147483647, -2147483647 - 1, 0},
        LoadCase{"NoFile", std::nullopt, Outcome::NotStored},
        LoadCase{"EmptyFile", "", Outcome::Empty},
        LoadCase{"EmptyObject", "{}", Outcome::Missing, 0, 0, 0, "meanX"},
        LoadCase{"KeyAbsent", R"({"meanX": 1, "meanZ": 3})", Outcome::Missing, 0, 0, 0, "meanY"},
        LoadCase{"KeyNull", R"({"meanX": 1, "meanY": 2, "meanZ": null})", Outcome::Missing, 0, 0, 0, "meanZ"},
        LoadCase{"Blanks", "   \n", Outcome::InvalidJson},
        LoadCase{"Truncated", "{\n\t\"meanX\":\t1639", Outcome::InvalidJson},
        LoadCase{"NumberAsString", R"({"meanX": "1", "meanY": 2, "meanZ": 3})", Outcome::TypeMismatch, 0, 0, 0,
                 "meanX"},
        LoadCase{"TooLarge", R"({"meanX": 1, "meanY": 2147483648, "meanZ": 3})", Outcome::PositiveOverflow},
        LoadCase{"TooSmall", R"({"meanX": -2147483649, "meanY": 2, "meanZ": 3})", Outcome::NegativeOverflow}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---- save ------------------------------------------------------------------

TEST_F(PositionStore, SaveWritesTheFormattedObjectAndLoadGivesItBack) {
    ASSERT_TRUE(detail::savePositionTo(file.string(), -422920651, 163983513, 446888859, true));
    EXPECT_EQ(readFile(file), "{\n\t\"meanX\":\t-422920651,\n\t\"meanY\":\t163983513,\n\t\"meanZ\":\t446888859\n}");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    EXPECT_EQ(entries(directory), std::vector<std::string>{"position.json"});  // no temporary left

    int32_t x = 0, y = 0, z = 0;
    ASSERT_TRUE(detail::loadPositionFrom(file.string(), x, y, z));
    EXPECT_EQ(x, -422920651);
    EXPECT_EQ(y, 163983513);
    EXPECT_EQ(z, 446888859);
    EXPECT_EQ(testsupport::capturedLogs(), (std::vector<LogLine>{savedLine(-422920651, 163983513, 446888859),
                                                                 loadedLine(-422920651, 163983513, 446888859)}));
}

TEST_F(PositionStore, SaveReplacesAnOlderFileAndIgnoresTheUmask) {
    writeFile(file, R"({"meanX": 1, "meanY": 2, "meanZ": 3, "old": true})");
    const mode_t previous = umask(077);
    const bool saved = detail::savePositionTo(file.string(), 7, 8, 9, true);
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(readFile(file), "{\n\t\"meanX\":\t7,\n\t\"meanY\":\t8,\n\t\"meanZ\":\t9\n}");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
}

TEST_F(PositionStore, SaveCreatesTheProductDirectory) {
    fs::remove(directory);
    ASSERT_TRUE(detail::savePositionTo(file.string(), 1, 2, 3, true));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(readFile(file), "{\n\t\"meanX\":\t1,\n\t\"meanY\":\t2,\n\t\"meanZ\":\t3\n}");
}

struct SaveFailureCase {
    const char* name;
    // Spoils the place of the file under root; returns the path to save to.
    fs::path (*prepare)(const fs::path& root);
    const char* reason;  // the tail of the logged line
};
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

class SaveFailure : public PositionStore, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailure, AnswersFalseLogsOnceAndLeavesNoTrace) {
    const SaveFailureCase& c = GetParam();
    const fs::path target = c.prepare(root);
    const auto before = entries(root);
    const bool parentExists = fs::is_directory(target.parent_path());
    const auto parentBefore = parentExists ? entries(target.parent_path()) : std::vector<std::string>{};

    EXPECT_FALSE(detail::savePositionTo(target.string(), 1, 2, 3, true));
    const auto logs = testsupport::capturedLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, LOG_ERR);
    const std::string prefix = "satclk: Failed to save json mean position to " + target.string() + ": ";
    EXPECT_EQ(logs[0].text.substr(0, prefix.size()), prefix) << logs[0].text;
    EXPECT_NE(logs[0].text.find(c.reason), std::string::npos) << logs[0].text;
    EXPECT_EQ(entries(root), before);
    if (parentExists) {
        EXPECT_EQ(entries(target.parent_path()), parentBefore);  // temporary removed
    }

    // A retry that is asked not to log stays silent.
    testsupport::clearLogs();
    EXPECT_FALSE(detail::savePositionTo(target.string(), 1, 2, 3, false));
    EXPECT_TRUE(testsupport::capturedLogs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, SaveFailure,
    ::testing::Values(
        SaveFailureCase{"StateDirectoryMissing",
                        [](const fs::path& root) { return root / "missing" / "ky-vantic" / "position.json"; },
                        "cannot create directory"},
        SaveFailureCase{"DirectoryIsAFile",
                        [](const fs::path& root) {
                            writeFile(root / "ky-vantic-file", "x");
                            return root / "ky-vantic-file" / "position.json";
                        },
                        "Not a directory"},
        SaveFailureCase{"FileIsADirectory",
                        [](const fs::path& root) {
                            fs::create_directories(root / "ky-vantic" / "position.json" / "inner");
                            return root / "ky-vantic" / "position.json";
                        },
                        "cannot rename"}),
    [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

// A save that dies half-way must leave the previous file (or none) behind,
// never a torn one.
struct CrashCase {
    const char* name;
    bool oldFile;
    bool useAbort;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashDuringSave : public PositionStore, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashDuringSave, LaterLoadSeesTheOldPositionOrNone) {
    const CrashCase& c = GetParam();
    if (c.oldFile) {
        ASSERT_TRUE(detail::savePositionTo(file.string(), kX, kY, kZ, true));
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.useAbort) {
            signal(SIGABRT, SIG_DFL);
            detail::setSaveInterruptHook([] { std::abort(); });
        } else {
            detail::setSaveInterruptHook([] { _exit(42); });
        }
        detail::savePositionTo(file.string(), 999999, 999999, 999999, true);
        _exit(0);  // the hook was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.useAbort) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
    }

    // The half-written temporary is there; the real file is not it.
    std::vector<std::string> temporaries;
    for (const auto& name : entries(directory))
        if (name != "position.json") temporaries.push_back(name);
    ASSERT_EQ(temporaries.size(), 1u);
    const std::string partial = readFile(directory / temporaries[0]);
    EXPECT_FALSE(partial.empty());
    EXPECT_EQ(cJSON_Parse(partial.c_str()), nullptr) << partial;

    int32_t x = 0, y = 0, z = 0;
    if (c.oldFile) {
        ASSERT_TRUE(detail::loadPositionFrom(file.string(), x, y, z));
        EXPECT_EQ(x, kX);
        EXPECT_EQ(y, kY);
        EXPECT_EQ(z, kZ);
    } else {
        EXPECT_FALSE(detail::loadPositionFrom(file.string(), x, y, z));
    }
    // The next save works and clears the leftover; a file of another name
    // that merely looks alike stays.
    writeFile(directory / ".position.json.notours", "x");
    ASSERT_TRUE(detail::savePositionTo(file.string(), kX + 5, kY, kZ, true));
    EXPECT_EQ(entries(directory), (std::vector<std::string>{".position.json.notours", "position.json"}));
    ASSERT_TRUE(detail::loadPositionFrom(file.string(), x, y, z));
    EXPECT_EQ(x, kX + 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashDuringSave,
                         ::testing::Values(CrashCase{"ExitOverOldFile", true, false},
                                           CrashCase{"AbortOverOldFile", true, true},
                                           CrashCase{"ExitWithoutOldFile", false, false},
                                           CrashCase{"AbortWithoutOldFile", false, true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// ---- remove ----------------------------------------------------------------

TEST_F(PositionStore, RemoveDeletesOnlyWhenRecalculatingAndSaysSoOnce) {
    writeFile(file, R"({"meanX": 1, "meanY": 2, "meanZ": 3})");
    detail::removePositionFileAt(file.string(), false);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(testsupport::capturedLogs().empty());
    detail::removePositionFileAt(file.string(), true);
    EXPECT_FALSE(fs::exists(file));
    detail::removePositionFileAt(file.string(), true);  // already gone: nothing to report
    EXPECT_EQ(testsupport::capturedLogs(),
              (std::vector<LogLine>{{LOG_INFO, "satclk: Deleted the stored position " + file.string() +
                                                   " because recalculatePosition is set"}}));
}

TEST_F(PositionStore, RemoveThatFailsNamesTheFileAndTheReason) {
    // A directory in the file's place cannot be unlinked.
    fs::create_directories(file / "inner");
    detail::removePositionFileAt(file.string(), true);
    EXPECT_TRUE(fs::exists(file));
    const auto logs = testsupport::capturedLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, LOG_WARNING);
    EXPECT_EQ(logs[0].text.rfind("satclk: Cannot delete the stored position " + file.string() + ": ", 0), 0u)
        << logs[0].text;
}

// ---- one position per board -------------------------------------------------

const char kBoard[] = "/dev/kb7731-0";
const char kOtherBoard[] = "/dev/kb7731-1";

std::string boardJson(int32_t x, const char* board) {
    return "{\"meanX\": " + std::to_string(x) + ", \"meanY\": " + std::to_string(kY) + ", \"meanZ\": " +
           std::to_string(kZ) + (board != nullptr ? std::string(", \"gpsDeviceInterface\": \"") + board + "\"" : "") +
           "}";
}

TEST(BoardFileName, KeepsPathsApartAndReadable) {
    EXPECT_EQ(detail::boardFileName("/dev/kb7731-0"), "position-kb7731-0.json");
    EXPECT_EQ(detail::boardFileName("/dev/serial/by-id/usb-u_blox"), "position-serial+by-id+usb-u_5Fblox.json");
    EXPECT_EQ(detail::boardFileName("/run/board 0"), "position-+run+board_200.json");
    // Names that a plain replacement of '/' by '_' would make equal.
    EXPECT_NE(detail::boardFileName("/dev/a/b"), detail::boardFileName("/dev/a_b"));
}

// What the directory holds before and after one operation of kBoard.
struct BoardCase {
    const char* name;
    std::optional<std::string> shared, own;  // position.json, kBoard's own file; nullopt: none
    enum Op { Load, Save, Remove } op;
    bool result;                             // Load, Save: the answer
    int32_t loadedX;                         // Load: the X loaded
    std::optional<std::string> sharedAfter, ownAfter;
};

class BoardFiles : public PositionStore, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(BoardFiles, NeverUseOverwriteOrDeleteAnotherBoardsPosition) {
    const BoardCase& c = GetParam();
    const fs::path own = directory / detail::boardFileName(kBoard);
    if (c.shared) writeFile(file, *c.shared);
    if (c.own) writeFile(own, *c.own);
    int32_t x = 0, y = 0, z = 0;
    switch (c.op) {
        case BoardCase::Load:
            EXPECT_EQ(detail::loadBoardPosition(file.string(), kBoard, x, y, z), c.result);
            EXPECT_EQ(x, c.loadedX);
            break;
        case BoardCase::Save:
            EXPECT_EQ(detail::saveBoardPosition(file.string(), kBoard, 3, kY, kZ, true), c.result);
            break;
        case BoardCase::Remove:
            detail::removeBoardPositions(file.string(), kBoard, true);
            break;
    }
    const auto content = [](const fs::path& path) -> std::optional<std::string> {
        if (!fs::exists(path)) return std::nullopt;
        return readFile(path);
    };
    // Compared as positions: the saved text is the formatted print.
    const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        if (!a || !b) return a.has_value() == b.has_value();
        cJSON* ja = cJSON_Parse(a->c_str());
        cJSON* jb = cJSON_Parse(b->c_str());
        const bool equal = ja != nullptr && jb != nullptr && cJSON_Compare(ja, jb, true);
        cJSON_Delete(ja);
        cJSON_Delete(jb);
        return equal;
    };
    EXPECT_TRUE(same(content(file), c.sharedAfter)) << content(file).value_or("(none)");
    EXPECT_TRUE(same(content(own), c.ownAfter)) << content(own).value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardFiles,
    ::testing::Values(
        BoardCase{"LoadOwnSharedFile", boardJson(kX, kBoard), std::nullopt, BoardCase::Load, true, kX,
                  boardJson(kX, kBoard), std::nullopt},
        // An older file: loaded, and from now on it names the board.
        BoardCase{"LoadUnnamedSharedFileTakesIt", boardJson(kX, nullptr), std::nullopt, BoardCase::Load, true, kX,
                  boardJson(kX, kBoard), std::nullopt},
        BoardCase{"LoadSkipsAnotherBoardsSharedFile", boardJson(kX, kOtherBoard), std::nullopt, BoardCase::Load,
                  false, 0, boardJson(kX, kOtherBoard), std::nullopt},
        BoardCase{"LoadOwnFileBesideAnotherBoards", boardJson(kX, kOtherBoard), boardJson(kX + 7, kBoard),
                  BoardCase::Load, true, kX + 7, boardJson(kX, kOtherBoard), boardJson(kX + 7, kBoard)},
        // Two paths that meet in one name: the file is left to the board it names.
        BoardCase{"LoadRefusesAnOwnFileNamingAnotherBoard", std::nullopt, boardJson(kX, kOtherBoard),
                  BoardCase::Load, false, 0, std::nullopt, boardJson(kX, kOtherBoard)},
        BoardCase{"SaveIntoFreeSharedFile", std::nullopt, std::nullopt, BoardCase::Save, true, 0,
                  boardJson(3, kBoard), std::nullopt},
        BoardCase{"SaveBesideAnotherBoardsSharedFile", boardJson(kX, kOtherBoard), std::nullopt, BoardCase::Save,
                  true, 0, boardJson(kX, kOtherBoard), boardJson(3, kBoard)},
        // Its own file stays where it is when the shared one became free.
        BoardCase{"SaveKeepsToTheOwnFile", std::nullopt, boardJson(kX, kBoard), BoardCase::Save, true, 0,
                  std::nullopt, boardJson(3, kBoard)},
        BoardCase{"SaveRefusesAnOwnFileNamingAnotherBoard", std::nullopt, boardJson(kX, kOtherBoard),
                  BoardCase::Save, false, 0, std::nullopt, boardJson(kX, kOtherBoard)},
        BoardCase{"RemoveOwnFilesOnly", boardJson(kX, kOtherBoard), boardJson(kX, kBoard), BoardCase::Remove, true,
                  0, boardJson(kX, kOtherBoard), std::nullopt},
        BoardCase{"RemoveOwnSharedFile", boardJson(kX, kBoard), std::nullopt, BoardCase::Remove, true, 0,
                  std::nullopt, std::nullopt},
        // As before boards were told apart: recalculating deletes it.
        BoardCase{"RemoveUnnamedSharedFile", boardJson(kX, nullptr), std::nullopt, BoardCase::Remove, true, 0,
                  std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

// ---- the public operations, through the program paths ----------------------

const char* const kChildMarker = "POSITION_STORE_TEST_CHILD_ROOT";

// Runs in a child started by PublicOperations with the relocation stand-in
// moving the shared state directory to the root it names.
TEST(DISABLED_RelocatedChild, Operations) {
    const char* rootText = std::getenv(kChildMarker);
    ASSERT_NE(rootText, nullptr);
    const fs::path root = rootText;
    const fs::path file = root / "ky-vantic" / "position.json";
    ASSERT_EQ(kypaths::ProgramPaths(false).positionFile, file.string());

    int32_t x = 0, y = 0, z = 0;
    EXPECT_FALSE(kb7731::loadPosition(kBoard, x, y, z));
    ASSERT_TRUE(kb7731::savePosition(kBoard, kX, kY, kZ));  // creates ky-vantic
    EXPECT_EQ(readFile(file),
              "{\n\t\"meanX\":\t163983513,\n\t\"meanY\":\t-422920651,\n\t\"meanZ\":\t446888859,\n\t"
              "\"gpsDeviceInterface\":\t\"/dev/kb7731-0\"\n}");
    kb7731::removePositionFile(kBoard, false);
    ASSERT_TRUE(kb7731::loadPosition(kBoard, x, y, z));
    EXPECT_EQ(x, kX);
    EXPECT_EQ(y, kY);
    EXPECT_EQ(z, kZ);
    kb7731::removePositionFile(kBoard, true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(kb7731::loadPosition(kBoard, x, y, z));
    if (!::testing::Test::HasFailure()) writeFile(root / "child-passed", "");
}

TEST(PublicOperations, UseThePositionFileOfTheProgramPaths) {
    const fs::path root = makeTempDir();
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("KYRELOC_", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0) continue;
        environment.push_back(entry);
    }
    environment.push_back("LD_LIBRARY_PATH=" KYRELOCATIONS_DIR);
    environment.push_back("KYRELOC_sharedstatedir=" + root.string());
    environment.push_back(std::string(kChildMarker) + "=" + root.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DISABLED_RelocatedChild.Operations";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(root / "child-passed"));
    EXPECT_TRUE(fs::is_directory(root / "ky-vantic"));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
