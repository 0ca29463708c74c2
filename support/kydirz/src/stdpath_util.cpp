// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kydirz/stdpath.h"
#include "kyerr/description.h"
#include "kyerr/error_constants.h"
#include "kyerr/exception.h"
#include "kyhpx/status_string.h"

namespace kydirz {
namespace {

// Finds the shared directory by reading a small text file whole and trimming what it holds, with a
// fixed path as the fallback. getKYSharedDir passes the fixed file name to getKYSharedDirFrom,
// which lets readWholeFile fill a byte vector and hands the whole vector, added NUL included, to
// trimDirectoryText. A read failure travels in a kyerr::Status with errno details and a
// kydirz_debug group; getKYSharedDirFrom uses that status only to choose between the file's text
// and the default.
constexpr const char* kShareDirFile = "/etc/corvane/share/share.dir";
constexpr const char* kDefaultSharedDir = "/usr/local/corvane/share";

bool isDirectoryWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number comes in as an argument because callers save errno first: setError and the appends
// run in between and could change it.
void appendErrno(kyerr::Status& status, int error) {
    kyerr::appendDebugGroup(status, "internal_error",
                            {{"api", "errno"}, {"code", static_cast<int32_t>(error)}, {"string", std::strerror(error)}});
}

// Seeking to the end of a directory or a pipe gives no byte count: such a
// file is refused instead of being read with a made-up size.
bool determineSize(FILE* file, size_t& size, int& error) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) {
        error = errno;
        return false;
    }
    // On Linux fopen with "rb" can succeed on a directory, so the type is tested before any seek.
    // No call has failed at this point, so EISDIR is supplied by hand instead of being taken from
    // errno.
    if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
        return false;
    }
    // A pipe gets past the directory test and fails here with ESPIPE.
    if (std::fseek(file, 0, SEEK_END) != 0) {
        error = errno;
        return false;
    }
    const long end = std::ftell(file);
    if (end < 0) {
        error = errno;
        return false;
    }
    // Without going back to the start, the caller's fread would begin at the end and deliver
    // nothing.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        error = errno;
        return false;
    }
    size = static_cast<size_t>(end);
    return true;
}

// "fileSize" and "fread_return" may exceed 32 bits, so they are written with
// the unsigned long writer.
void appendShortRead(kyerr::Status& status, const char* path, size_t size, size_t count) {
    const kyerr::GrowHandler grow = kyerr::growHandlerFor(status);
    char* position = status.endInsertionPoint(2);
    // Each writer returns the place where the next one continues, so the order of these calls is
    // the order of the members in the text.
    position = kyerr::desc::writeObject(position, "kydirz_debug", grow);
    position = kyerr::desc::writeString(position, "desc", "didn't read full content of file", grow);
    position = kyerr::desc::writeUnsignedLong(position, "fileSize", static_cast<unsigned long>(size), grow);
    position = kyerr::desc::writeUnsignedLong(position, "fread_return", static_cast<unsigned long>(count), grow);
    kyerr::desc::writeString(position, "filename", path, grow);
}

}  // namespace

// Cuts the end first, then the start. Solidus and NUL are dropped only at the end, so the leading
// solidus of an absolute path stays. The 16 bytes "/opt/corvane/ \n\0" lose NUL, line feed, blank
// and solidus, which leaves end at 12. A lone "/" becomes empty. The result is a view into content
// and must not outlive those bytes.
std::string_view trimDirectoryText(std::string_view content) {
    size_t end = content.size();
    while (end > 0) {
        const char c = content[end - 1];
        if (!isDirectoryWhitespace(c) && c != '\0' && c != '/') break;
        --end;
    }
    // When nothing is left, end is 0 and the bound keeps the loop from reading content[0].
    size_t begin = 0;
    while (begin < end && isDirectoryWhitespace(content[begin])) ++begin;
    return content.substr(begin, end - begin);
}

// On success content holds the file's bytes and one NUL, so its size is the file size plus 1.
// Failures before the resize leave content as it came in.
void readWholeFile(const char* path, kyhpx::StatusVector<char>& content, kyerr::Status& status) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        const int error = errno;
        if (status.setError(kyerr::kyhpxerr_resourceNotFound, KYERR_LOCATION(kyhpxerr_resourceNotFound))) {
            appendErrno(status, error);
            kyerr::appendDebugGroup(status, "kydirz_debug", {{"desc", "error opening file"}, {"filename", path}});
        }
        return;
    }
    // The file is already open here, so this return has to close it, as do the later ones.
    if (status.isError()) {
        std::fclose(file);
        return;
    }

    size_t size = 0;
    int sizeError = 0;
    if (!determineSize(file, size, sizeError)) {
        if (status.setError(kyerr::kyhpxerr_osFault, KYERR_LOCATION(kyhpxerr_osFault))) {
            appendErrno(status, sizeError);
            kyerr::appendDebugGroup(status, "kydirz_debug",
                                    {{"desc", "could not determine file size"}, {"filename", path}});
        }
        std::fclose(file);
        return;
    }

    content.resize(size + 1, '\0', status);
    // Without the room there is nothing safe to read into.
    if (status.isError()) {
        std::fclose(file);
        return;
    }
    // Reaching the end of the file early need not set errno. Clearing it first makes such a short
    // read report 0 instead of a number left by an earlier call.
    errno = 0;
    const size_t count = std::fread(content.data(), 1, size, file);
    if (count < size) {
        const int error = errno;
        if (status.setError(kyerr::kyhpxerr_osFault, KYERR_LOCATION(kyhpxerr_osFault))) {
            appendErrno(status, error);
            appendShortRead(status, path, size, count);
        }
    }
    // A vector that came in longer is shrunk by the resize, so this position can still hold an old
    // byte and is written explicitly.
    content[size] = '\0';
    std::fclose(file);
}

// The default replaces only a failed read. A file that reads well but trims to nothing, such as
// one holding just "/", gives an empty string.
std::string getKYSharedDirFrom(const char* shareDirFile) {
    std::string result;
    {
        kyerr::ThrowingStatus status;
        kyhpx::StatusString directory;
        {
            // A missing or unreadable file is not an error: the default applies.
            kyerr::Status readStatus;
            kyhpx::StatusVector<char> content;
            readWholeFile(shareDirFile, content, readStatus);
            if (readStatus.isError()) {
                directory.assign(kDefaultSharedDir, status);
            } else {
                // text points into content, which ends with this block, so it is handed to
                // directory before the block closes.
                const std::string_view text = trimDirectoryText(std::string_view(content.data(), content.size()));
                directory.assign(text.data(), text.size(), status);
            }
        }
        if (!status.isError()) result.assign(directory.c_str(), directory.size());
    }
    return result;
}

std::string getKYSharedDir() { return getKYSharedDirFrom(kShareDirFile); }

}  // namespace kydirz
