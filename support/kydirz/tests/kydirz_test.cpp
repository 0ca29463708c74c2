// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kydirz/directory_table.h"
#include "kydirz/stdpath.h"
#include "kyerr/error_constants.h"
#include "kyhpx/status_string.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests text trimming, the whole-file reader, the choice of the shared directory and the table
// lookup inside one process, mostly against real files. The TempDir fixture gives a test its own
// directory and deletes what write() created there; ReadWholeFile and SharedDir are other names
// for it. Error cases compare the status code and often the description, which textOf returns,
// with "null" for a status that has no text. The lookup and getter tests expect the default
// directories, so they rely on a process without relocation.
std::string textOf(const kyerr::Status& status) { return status.text() ? status.text() : "null"; }

// Passes the size explicitly, because a string built from the pointer alone would stop at the
// first NUL and hide the bytes these tests check.
std::string contentOf(const kyhpx::StatusVector<char>& v) { return std::string(v.data(), v.size()); }

// rmdir removes only an empty directory, so files_ lists each path to delete first. A test that
// creates a file without write() must add it to files_, or the directory stays behind.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/kydirz-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// ---- share.dir trimming ----

struct TrimCase {
    const char* name;
    // A std::string and not a C string, because the cases carry NUL bytes.
    std::string content;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimDirectoryText : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimDirectoryText, KeepsOnlyTheDirectory) {
    EXPECT_EQ(std::string(kydirz::trimDirectoryText(GetParam().content)), GetParam().expected);
}

// Lengths are given by hand so that NULs survive. SolidusBlankAndLineFeed is 12 path characters
// plus 4 to trim. LeadingBlanks counts 4 + 12 + 3 = 19, where the last byte is the literal's own
// terminator. NulInsideEndsNothing loses just its line feed, 5 bytes down to 4, since a NUL is
// trimmed only at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimDirectoryText,
    ::testing::Values(
        TrimCase{"SolidusBlankAndLineFeed", std::string("/opt/corvane/ \n\0", 16), "/opt/corvane"},
        TrimCase{"OnlySolidus", std::string("/\0", 2), ""},
        TrimCase{"LeadingBlanks", std::string(" \t\r\n/opt/corvane\n\0", 19), "/opt/corvane"},
        TrimCase{"EveryTrailingKind", std::string("/srv/ky\t\n\v\f\r /\0\0", 17), "/srv/ky"},
        TrimCase{"InnerBlanksStay", std::string("/srv/my dir\0", 12), "/srv/my dir"},
        TrimCase{"NulInsideEndsNothing", std::string("/a\0b\n", 5), std::string("/a\0b", 4)},
        TrimCase{"Empty", std::string(), ""},
        TrimCase{"OnlyWhitespace", std::string(" \n\t\0", 4), ""}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// ---- whole-file reader ----

using ReadWholeFile = TempDir;

// With size 0 fread returns 0, which is not less than the size, so an empty file does not count as
// a short read.
TEST_F(ReadWholeFile, EmptyFileGivesOneNul) {
    const std::string path = write("empty", "");
    kyerr::Status status;
    kyhpx::StatusVector<char> content;
    kydirz::readWholeFile(path.c_str(), content, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(contentOf(content), std::string("\0", 1));
}

// The vector starts with 100 'x' characters and must end with 16 bytes: the 15 from the file, NUL
// inside included, and a final NUL where an 'x' stood.
TEST_F(ReadWholeFile, BytesFollowedByNulAndLongerVectorShrinks) {
    const std::string bytes("/opt/corvane\0\xff\n", 15);
    const std::string path = write("bytes", bytes);
    kyerr::Status status;
    kyhpx::StatusVector<char> content;
    content.resize(100, 'x', status);
    kydirz::readWholeFile(path.c_str(), content, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.text(), nullptr);
    EXPECT_EQ(contentOf(content), bytes + std::string("\0", 1));
}

TEST_F(ReadWholeFile, MissingFileIsResourceNotFoundWithErrnoAndName) {
    const std::string path = dir_ + "/absent.dir";
    kyerr::Status status;
    kyhpx::StatusVector<char> content;
    // A marker that must survive, since a failed fopen returns before the vector is resized.
    content.push_back('k', status);
    kydirz::readWholeFile(path.c_str(), content, status);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_resourceNotFound);
    const std::string text = textOf(status);
    EXPECT_THAT(text, StartsWith("{\"error_constant\":\"kyhpxerr_resourceNotFound\",\"file\":\""));
    // Only the start and the end of the text are compared; the part between begins with the value
    // of "file", which depends on where the source lies.
    EXPECT_THAT(text, EndsWith(",\"component\":\"satclk\",\"internal_error\":{\"api\":\"errno\",\"code\":2,"
                               "\"string\":\"No such file or directory\"},\"kydirz_debug\":{\"desc\":"
                               "\"error opening file\",\"filename\":\"" + path + "\"}}"));
    EXPECT_EQ(contentOf(content), "k");
}

// The file exists, so it is the status check after fopen that stops the read; the earlier code
// must stay and the vector must remain empty.
TEST_F(ReadWholeFile, StatusWithErrorReadsNothing) {
    const std::string path = write("data", "abc");
    kyerr::Status status;
    status.setCode(kyerr::kyhpxerr_communicationsFault);
    kyhpx::StatusVector<char> content;
    kydirz::readWholeFile(path.c_str(), content, status);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_communicationsFault);
    EXPECT_EQ(content.size(), 0u);
}

// A file whose size cannot be determined is refused, not read with a guess.
struct SizelessCase {
    const char* name;
    // The errno value expected in the description, both as a number and as its strerror text.
    int error;
};

void PrintTo(const SizelessCase& c, std::ostream* os) { *os << c.name; }

// ReadWholeFile is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ReadWholeFileSizeless : public ReadWholeFile, public ::testing::WithParamInterface<SizelessCase> {};

TEST_P(ReadWholeFileSizeless, IsAnOsFaultNamingTheFile) {
    std::string path;
    int pipeEnds[2] = {-1, -1};
    if (std::string(GetParam().name) == "Directory") {
        path = dir_;
    } else {
        // Opening a pipe through its descriptor needs no second opener.
        ASSERT_EQ(pipe(pipeEnds), 0);
        // Opening this path gives readWholeFile a descriptor of its own, which it closes; the two
        // original ends remain for the test to close.
        path = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    }
    kyerr::Status status;
    kyhpx::StatusVector<char> content;
    kydirz::readWholeFile(path.c_str(), content, status);
    // The ends stay at -1 in the directory case, where there is nothing to close.
    if (pipeEnds[0] >= 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
    EXPECT_EQ(status.code, kyerr::kyhpxerr_osFault);
    EXPECT_THAT(textOf(status),
                EndsWith(",\"internal_error\":{\"api\":\"errno\",\"code\":" + std::to_string(GetParam().error) +
                         ",\"string\":\"" + std::strerror(GetParam().error) +
                         "\"},\"kydirz_debug\":{\"desc\":\"could not determine file size\",\"filename\":\"" +
                         path + "\"}}"));
    EXPECT_THAT(textOf(status), StartsWith("{\"error_constant\":\"kyhpxerr_osFault\""));
    // The size is determined before the resize, so a refused file leaves the vector empty.
    EXPECT_EQ(content.size(), 0u);
}

// EISDIR is set by the reader's own directory test, while ESPIPE comes from the failing seek on
// the pipe.
INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeFileSizeless,
                         ::testing::Values(SizelessCase{"Directory", EISDIR}, SizelessCase{"Pipe", ESPIPE}),
                         [](const ::testing::TestParamInfo<SizelessCase>& info) {
                             return std::string(info.param.name);
                         });

// Attribute files claim a whole page but deliver a few bytes.
TEST(ReadWholeFileShort, ShortReadIsAnOsFaultWithBothCounts) {
    const char* path = "/sys/devices/system/cpu/online";
    struct stat info {};
    // A reported size of 0 would give no short read to observe, so that is skipped like a missing
    // file.
    if (stat(path, &info) != 0 || info.st_size <= 0) GTEST_SKIP() << "no sysfs attribute file here";
    kyerr::Status status;
    kyhpx::StatusVector<char> content;
    kydirz::readWholeFile(path, content, status);
    ASSERT_EQ(status.code, kyerr::kyhpxerr_osFault) << textOf(status);
    const size_t size = static_cast<size_t>(info.st_size);
    ASSERT_EQ(content.size(), size + 1);
    // Building from the pointer stops at the first NUL. The vector was empty before, so everything
    // past the delivered bytes is NUL fill, and a text such as "0-3\n" counts as 4.
    const size_t delivered = std::string(content.data()).size();
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(content[size], '\0');
    // Code 0 shows that errno was cleared before the read: the file simply ended early and no
    // system call failed.
    EXPECT_THAT(textOf(status),
                EndsWith(",\"internal_error\":{\"api\":\"errno\",\"code\":0,\"string\":\"Success\"},"
                         "\"kydirz_debug\":{\"desc\":\"didn't read full content of file\",\"fileSize\":" +
                         std::to_string(size) + ",\"fread_return\":" + std::to_string(delivered) +
                         ",\"filename\":\"" + path + "\"}}"));
}

// ---- shared directory ----

using SharedDir = TempDir;

TEST_F(SharedDir, ReadsAndTrimsTheFile) {
    const std::string path = write("share.dir", "  /opt/corvane/ \n");
    EXPECT_EQ(kydirz::getKYSharedDirFrom(path.c_str()), "/opt/corvane");
}

// The two paths fail at different steps: the absent file in fopen, the directory only when its
// size is determined. Both must lead to the default.
TEST_F(SharedDir, UnreadableFileGivesTheDefault) {
    EXPECT_EQ(kydirz::getKYSharedDirFrom((dir_ + "/absent").c_str()), "/usr/local/corvane/share");
    EXPECT_EQ(kydirz::getKYSharedDirFrom(dir_.c_str()), "/usr/local/corvane/share");
}

// Repeats the path and default that stdpath_util.cpp holds as constants, so a change there has to
// be made here too.
TEST(SharedDirOfThisMachine, WithoutShareDirFileIsTheDefault) {
    struct stat info {};
    if (stat("/etc/corvane/share/share.dir", &info) == 0) GTEST_SKIP() << "this machine has a share.dir";
    EXPECT_EQ(kydirz::getKYSharedDir(), "/usr/local/corvane/share");
}

// ---- table lookup ----

TEST(DirectoryLookup, UnknownKeyIsOsFaultWithoutLocation) {
    kyerr::Status status;
    kyhpx::StatusString key("nosuchdir", status);
    // Starts with a known text so that a write to the value on the failure path would show.
    kyhpx::StatusString value("unchanged", status);
    kydirz::lookupDirectory(key, value, status);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_osFault);
    EXPECT_EQ(status.text(), nullptr);
    EXPECT_STREQ(value.c_str(), "unchanged");
}

// "bin" is the beginning of the real key "bindir", so a lookup that compared only a prefix would
// wrongly succeed.
TEST(DirectoryLookup, KeyMustMatchWholly) {
    kyerr::Status status;
    kyhpx::StatusString key("bin", status);
    kyhpx::StatusString value;
    kydirz::lookupDirectory(key, value, status);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_osFault);

    // A fresh status is needed, because the first one now holds an error and the lookup leaves
    // such a status alone.
    kyerr::Status clean;
    kyhpx::StatusString fullKey("bindir", clean);
    kydirz::lookupDirectory(fullKey, value, clean);
    EXPECT_EQ(clean.code, 0);
    EXPECT_STREQ(value.c_str(), "/usr/bin");
}

// The key exists, so an empty value shows that the earlier error alone stopped the lookup.
TEST(DirectoryLookup, StatusWithErrorIsLeftAlone) {
    kyerr::Status status;
    kyhpx::StatusString key("bindir", status);
    kyhpx::StatusString value;
    status.setCode(kyerr::kyhpxerr_resourceNotFound);
    kydirz::lookupDirectory(key, value, status);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_resourceNotFound);
    EXPECT_TRUE(value.empty());
}

TEST(DirectoryGetters, ConcurrentReadersAgree) {
    std::vector<std::thread> threads;
    // Sized before the first thread starts, so each thread writes only its own element and the
    // vector does not move.
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&seen, i] {
            for (int n = 0; n < 200; ++n) seen[i] = kydirz::get_sharedstatedir() + kydirz::get_runstatedir();
        });
    }
    for (std::thread& t : threads) t.join();
    // The expected text is "/var/lib" followed directly by "/var/run". It is read only after the
    // joins, when no thread writes any more.
    for (const std::string& s : seen) EXPECT_EQ(s, "/var/lib/var/run");
}

}  // namespace
