// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "position_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "earth_surface.h"
#include "kyerr/exception.h"
#include "kyjson/CppJson.h"
#include "kyjson/jsonHelperFunctions.h"
#include "kypaths/program_paths.h"

namespace kb7731 {
namespace position_store_detail {
namespace {

const char* const kKeys[] = {"meanX", "meanY", "meanZ"};

std::atomic<SaveInterruptHook> saveInterruptHook{nullptr};

// The file's content; "" with the reason in `error` when it exists but
// cannot be read, "" and no error when it does not exist.
std::string readWholeFile(const std::string& path, std::string& error) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT && errno != 0) error = std::strerror(errno);
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) error = std::strerror(errno != 0 ? errno : EIO);
    return content.str();
}

// A save cut short (killed between create and rename) leaves ".BASE.XXXXXXXX"
// behind; the next save that succeeds clears them.
void removeLeftoverTemporaries(const std::string& directory, const std::string& base) {
    const std::string prefix = "." + base + ".";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

const char kBoardKey[] = "gpsDeviceInterface";

std::string positionText(int32_t meanX, int32_t meanY, int32_t meanZ, const std::string& board) {
    kyjson::JsonDocument object(kyjson::createJsonObject());
    kyjson::addJsonMember(object.get(), "meanX", kyjson::createJsonValue(meanX));
    kyjson::addJsonMember(object.get(), "meanY", kyjson::createJsonValue(meanY));
    kyjson::addJsonMember(object.get(), "meanZ", kyjson::createJsonValue(meanZ));
    if (!board.empty()) kyjson::addJsonMember(object.get(), kBoardKey, cJSON_CreateString(board.c_str()));
    return kyjson::printJson(object.get());
}

// Whose position a file holds.
struct FileOwner {
    enum Kind { Absent, Unnamed, Board, OtherBoard } kind = Absent;
    std::string name;  // OtherBoard: the board it names
};

// A file that cannot be parsed names no board: its load reports it as it
// always did.
FileOwner ownerOf(const std::string& path, const std::string& board) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::string readError;
    const std::string content = readWholeFile(path, readError);
    FileOwner owner;
    owner.kind = FileOwner::Unnamed;
    cJSON* root = cJSON_Parse(content.c_str());
    if (root == nullptr) return owner;
    const cJSON* member = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, kBoardKey) : nullptr;
    if (member != nullptr && !cJSON_IsNull(member)) {
        owner.name = cJSON_IsString(member) ? member->valuestring : "(not a text)";
        owner.kind = owner.name == board ? FileOwner::Board : FileOwner::OtherBoard;
    }
    cJSON_Delete(root);
    return owner;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Instances of other processes use the directory too: each operation holds
// an exclusive lock on it, so that a file's owner cannot change between the
// look and the write. Without the directory, there is nothing to guard.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Only the product's own last level is made; a missing parent means the
// state directory itself is wrong, which is not ours to invent.
std::string ensureDirectory(const std::string& directory) {
    struct stat st {};
    if (stat(directory.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return failure("cannot use directory", directory, ENOTDIR);
    }
    if (errno != ENOENT) return failure("cannot use directory", directory, errno);
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
        return failure("cannot create directory", directory, errno);
    return {};
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes text to a fresh file next to path and renames it over path, so a
// reader sees either the old file or the complete new one. "" on success.
std::string replaceFile(const std::string& path, const std::string& text) {
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string error = ensureDirectory(directory);
    if (!error.empty()) return error;

    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        temporary = directory + "/." + base + suffix;
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failure("cannot create", temporary, errno);

    const auto abandon = [&](const char* what) {
        const int saved = errno;
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        return failure(what, temporary, saved);
    };
    // The mode must not depend on the daemon's umask: operators read the file.
    if (fchmod(fd, 0644) != 0) return abandon("cannot set the mode of");
    const size_t firstPart = text.size() / 2;
    if (!writeAll(fd, text.data(), firstPart)) return abandon("cannot write");
    if (SaveInterruptHook hook = saveInterruptHook.load()) hook();
    if (!writeAll(fd, text.data() + firstPart, text.size() - firstPart)) return abandon("cannot write");
    if (fsync(fd) != 0) return abandon("cannot sync");
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return abandon("cannot close");
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        return failure("cannot rename " + temporary + " to", path, saved);
    }
    // Makes the rename itself durable. Filesystems that cannot sync a
    // directory say EINVAL; the data is in place regardless.
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return failure("cannot open directory", directory, errno);
    const int synced = fsync(dirFd);
    const int syncError = errno;
    close(dirFd);
    if (synced != 0 && syncError != EINVAL) return failure("cannot sync directory", directory, syncError);
    removeLeftoverTemporaries(directory, base);
    return {};
}

}  // namespace

void setSaveInterruptHook(SaveInterruptHook hook) { saveInterruptHook.store(hook); }

bool loadPositionFrom(const std::string& path, int32_t& meanX, int32_t& meanY, int32_t& meanZ) {
    std::string readError;
    const std::string content = readWholeFile(path, readError);
    // A missing file is the normal first run; a file that is there but gives
    // nothing is worth a line, since it costs a whole survey.
    if (!readError.empty()) {
        syslog(LOG_WARNING, "satclk: Ignoring json mean position in %s: cannot read it: %s", path.c_str(),
               readError.c_str());
        return false;
    }
    if (content.empty()) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            syslog(LOG_WARNING, "satclk: Ignoring json mean position in %s: the file is empty", path.c_str());
        return false;
    }

    int32_t values[3] = {0, 0, 0};
    // A damaged file stops the run; the operator is told which file to repair
    // or delete.
    try {
        for (int i = 0; i < 3; ++i) kyjson::getValueFromJson(content, kKeys[i], values[i]);
    } catch (kyerr::Exception& e) {
        syslog(LOG_ERR, "satclk: The stored position in %s is damaged (%s): repair or delete the file", path.c_str(),
               e.what());
        kyerr::appendDebugGroup(e.status(), "position_file", {{"path", path}});
        throw;
    } catch (const boost::numeric::bad_numeric_cast& e) {
        syslog(LOG_ERR, "satclk: The stored position in %s is damaged (%s): repair or delete the file", path.c_str(),
               e.what());
        throw;
    }

    // The reads above already rejected bad content; what is left to check is
    // that each coordinate is really there.
    const kyjson::JsonDocument document = kyjson::parseJson(content);
    for (const char* key : kKeys) {
        const cJSON* member = cJSON_GetObjectItem(document.get(), key);
        if (member == nullptr || cJSON_IsNull(member)) {
            syslog(LOG_WARNING, "satclk: Ignoring json mean position in %s: no value for %s", path.c_str(), key);
            return false;
        }
    }

    // A fixed-position time mode at a wrong place biases the time: a position
    // that is no place near the Earth's surface (0, 0, 0 for one) is surveyed
    // again instead.
    const double height = heightAboveEllipsoid(values[0] / 100.0, values[1] / 100.0, values[2] / 100.0);
    if (!(std::fabs(height) <= kMaxAntennaHeightMetres)) {
        syslog(LOG_WARNING,
               "satclk: Ignoring json mean position in %s: meanX=%d, meanY=%d and meanZ=%d (ECEF cm) lie %.0f km "
               "%s the Earth's surface; surveying again",
               path.c_str(), values[0], values[1], values[2], std::fabs(height) / 1000.0,
               height > 0 ? "above" : "below");
        return false;
    }

    meanX = values[0];
    meanY = values[1];
    meanZ = values[2];
    syslog(LOG_INFO, "satclk: Loaded json mean position: meanX=%d, meanY=%d and meanZ=%d", meanX, meanY, meanZ);
    return true;
}

bool savePositionTo(const std::string& path, int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure,
                    const std::string& board) {
    const std::string text = positionText(meanX, meanY, meanZ, board);
    const std::string error = replaceFile(path, text);
    if (!error.empty()) {
        if (logFailure)
            syslog(LOG_ERR, "satclk: Failed to save json mean position to %s: %s", path.c_str(), error.c_str());
        return false;
    }
    syslog(LOG_INFO, "satclk: Saved json mean position: meanX=%d, meanY=%d and meanZ=%d", meanX, meanY, meanZ);
    return true;
}

void removePositionFileAt(const std::string& path, bool recalculatePosition) {
    if (!recalculatePosition) return;
    // Said once when a stored position goes, so that nobody wonders later
    // where it went; an absent file stays silent.
    if (unlink(path.c_str()) == 0)
        syslog(LOG_INFO, "satclk: Deleted the stored position %s because recalculatePosition is set", path.c_str());
    else if (errno != ENOENT)
        syslog(LOG_WARNING, "satclk: Cannot delete the stored position %s: %s", path.c_str(), std::strerror(errno));
}

std::string boardFileName(const std::string& board) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "position-";
    const std::string dev = "/dev/";
    const size_t from = board.compare(0, dev.size(), dev) == 0 ? dev.size() : 0;
    for (size_t i = from; i < board.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(board[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            name += char(c);
        } else if (c == '/') {
            name += '+';
        } else {
            name += '_';
            name += kHex[c >> 4];
            name += kHex[c & 0xF];
        }
    }
    return name + ".json";
}

bool loadBoardPosition(const std::string& sharedFile, const std::string& board, int32_t& meanX, int32_t& meanY,
                       int32_t& meanZ) {
    const std::string directory = directoryOf(sharedFile);
    const std::string ownFile = directory + "/" + boardFileName(board);
    const DirectoryLock lock(directory);
    const FileOwner shared = ownerOf(sharedFile, board);
    if (shared.kind == FileOwner::Unnamed || shared.kind == FileOwner::Board) {
        if (!loadPositionFrom(sharedFile, meanX, meanY, meanZ)) return false;
        if (shared.kind == FileOwner::Unnamed) {
            // From now on it names its board, so that no other takes it.
            syslog(LOG_INFO, "satclk: The stored position %s names no board: taken as the position of %s",
                   sharedFile.c_str(), board.c_str());
            savePositionTo(sharedFile, meanX, meanY, meanZ, true, board);
        }
        return true;
    }
    const FileOwner own = ownerOf(ownFile, board);
    if (own.kind == FileOwner::OtherBoard) {
        syslog(LOG_WARNING, "satclk: Ignoring json mean position in %s: it is the position of %s, not of %s",
               ownFile.c_str(), own.name.c_str(), board.c_str());
        return false;
    }
    if (shared.kind == FileOwner::OtherBoard) {
        syslog(LOG_INFO, "satclk: The stored position %s is the position of %s; %s keeps its own in %s",
               sharedFile.c_str(), shared.name.c_str(), board.c_str(), ownFile.c_str());
    }
    return loadPositionFrom(ownFile, meanX, meanY, meanZ);
}

bool saveBoardPosition(const std::string& sharedFile, const std::string& board, int32_t meanX, int32_t meanY,
                       int32_t meanZ, bool logFailure) {
    const std::string directory = directoryOf(sharedFile);
    const std::string ownFile = directory + "/" + boardFileName(board);
    // The lock needs the directory; the save would make it anyway.
    const std::string made = ensureDirectory(directory);
    if (!made.empty()) {
        if (logFailure)
            syslog(LOG_ERR, "satclk: Failed to save json mean position to %s: %s", sharedFile.c_str(), made.c_str());
        return false;
    }
    const DirectoryLock lock(directory);
    const FileOwner own = ownerOf(ownFile, board);
    if (own.kind == FileOwner::OtherBoard) {
        if (logFailure)
            syslog(LOG_ERR, "satclk: Failed to save json mean position to %s: it is the position of %s",
                   ownFile.c_str(), own.name.c_str());
        return false;
    }
    std::string target = ownFile;
    if (own.kind == FileOwner::Absent && ownerOf(sharedFile, board).kind != FileOwner::OtherBoard) target = sharedFile;
    return savePositionTo(target, meanX, meanY, meanZ, logFailure, board);
}

void removeBoardPositions(const std::string& sharedFile, const std::string& board, bool recalculatePosition) {
    if (!recalculatePosition) return;
    const std::string directory = directoryOf(sharedFile);
    const DirectoryLock lock(directory);
    for (const std::string& path : {directory + "/" + boardFileName(board), sharedFile}) {
        const FileOwner owner = ownerOf(path, board);
        if (owner.kind == FileOwner::Board || owner.kind == FileOwner::Unnamed) removePositionFileAt(path, true);
    }
}

}  // namespace position_store_detail

bool loadPosition(const std::string& board, int32_t& meanX, int32_t& meanY, int32_t& meanZ) {
    return position_store_detail::loadBoardPosition(kypaths::ProgramPaths(false).positionFile, board, meanX, meanY,
                                                    meanZ);
}

bool savePosition(const std::string& board, int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure) {
    return position_store_detail::saveBoardPosition(kypaths::ProgramPaths(false).positionFile, board, meanX, meanY,
                                                    meanZ, logFailure);
}

void removePositionFile(const std::string& board, bool recalculatePosition) {
    if (!recalculatePosition) return;
    position_store_detail::removeBoardPositions(kypaths::ProgramPaths(false).positionFile, board, true);
}

}  // namespace kb7731
