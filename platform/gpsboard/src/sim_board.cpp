// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#define FUSE_USE_VERSION 35
#include "gpsboard/sim_board.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_log.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace gpsboard {

namespace {

struct CallbackData {
    SimBoard* board;
    std::string devicePathInFs;  // "/" + device name
};

CallbackData* callbackData() { return static_cast<CallbackData*>(fuse_get_context()->private_data); }

int boardGetattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof(*st));
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (callbackData()->devicePathInFs == path) {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int boardReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, callbackData()->devicePathInFs.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int boardOpen(const char* path, fuse_file_info* fi) {
    if (callbackData()->devicePathInFs != path) return -ENOENT;
    SimBoard& board = *callbackData()->board;
    if (const int refusal = board.openRefusal()) return -refusal;
    // Which attachment of the device this handle belongs to.
    fi->fh = board.noteOpen();
    // Every request must reach us: no page cache between client and board.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    // No FLUSH on close: a process that exits with the device still open
    // would otherwise wait at its final close for its own, already dead,
    // serving thread and never release the FUSE connection.
    fi->noflush = 1;
    return 0;
}

int boardRead(const char*, char*, size_t, off_t, fuse_file_info*) { return 0; }

int boardWrite(const char*, const char*, size_t size, off_t, fuse_file_info*) {
    return static_cast<int>(size);
}

int boardTruncate(const char*, off_t, fuse_file_info*) { return 0; }

int boardIoctl(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int flags, void* data) {
    if (flags & FUSE_IOCTL_COMPAT) return -ENOTTY;
    // A handle from before the device was detached has no device any more.
    if (fi->fh != callbackData()->board->attachment()) return -ENODEV;
    return callbackData()->board->handleIoctl(cmd, data);
}

fuse_operations makeOperations() {
    fuse_operations ops{};
    ops.getattr = boardGetattr;
    ops.readdir = boardReaddir;
    ops.open = boardOpen;
    ops.read = boardRead;
    ops.write = boardWrite;
    ops.truncate = boardTruncate;
    ops.ioctl = boardIoctl;
    return ops;
}

bool executableOnPath(const char* name) {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string dirs(path);
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

// libfuse reports mount failures on stderr by itself; while a board starts,
// its messages are kept instead so that the failure is told in one line.
thread_local std::string* capturedFuseMessage = nullptr;

void boardFuseLog(fuse_log_level, const char* fmt, va_list ap) {
    if (!capturedFuseMessage) {
        std::vfprintf(stderr, fmt, ap);
        return;
    }
    char text[512];
    std::vsnprintf(text, sizeof(text), fmt, ap);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.rfind("fuse: ", 0) == 0) message.erase(0, 6);
    if (!message.empty()) *capturedFuseMessage = message;
}

class FuseMessageCapture {
public:
    FuseMessageCapture() {
        static std::once_flag installed;
        std::call_once(installed, [] { fuse_set_log_func(boardFuseLog); });
        capturedFuseMessage = &message;
    }
    ~FuseMessageCapture() { capturedFuseMessage = nullptr; }
    std::string message;
};

std::string whyMountIsImpossible() {
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse: ") + std::strerror(errno);
    close(fd);
    if (geteuid() != 0 && !executableOnPath("fusermount3")) return "not root and fusermount3 not found";
    return {};
}

}  // namespace

MountError::MountError(const std::string& reason)
    : std::runtime_error("gpsboard: cannot mount FUSE board: " + reason) {}

struct SimBoard::Session {
    CallbackData callbackData;
    fuse* fs = nullptr;
    int wakeFd = -1;
    std::string mountDir;
    bool ownDir = false;
    std::thread thread;

    void serve() {
        fuse_session* se = fuse_get_session(fs);
        fuse_buf buf{};
        pollfd fds[2] = {{fuse_session_fd(se), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Our own loop rather than fuse_loop: stop() must be able to end it
        // before the session descriptor is closed by the unmount.
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) {
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
                continue;
            }
            const int res = fuse_session_receive_buf(se, &buf);
            if (res == -EINTR || res == -EAGAIN) continue;
            if (res <= 0) break;  // -ENODEV: unmounted from outside
            fuse_session_process_buf(se, &buf);
        }
        free(buf.mem);
    }
};

SimBoard::SimBoard(SimTimeline& timeline, BoardOptions options)
    : timeline_(timeline), options_(std::move(options)) {}

SimBoard::~SimBoard() { stop(); }

void SimBoard::start(const std::string& mountDir) {
    if (session_) return;
    if (const std::string reason = whyMountIsImpossible(); !reason.empty()) throw MountError(reason);

    auto session = std::make_unique<Session>();
    session->callbackData = {this, "/" + options_.deviceName};
    if (mountDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "gpsboard-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw MountError(std::string("mkdtemp: ") + std::strerror(errno));
        session->mountDir = buf.data();
        session->ownDir = true;
    } else {
        session->mountDir = mountDir;
    }
    FuseMessageCapture fuseMessages;
    const auto fail = [&](std::string reason) {
        if (!fuseMessages.message.empty()) reason = fuseMessages.message;
        if (session->fs) fuse_destroy(session->fs);
        if (session->wakeFd >= 0) close(session->wakeFd);
        if (session->ownDir) rmdir(session->mountDir.c_str());
        throw MountError(reason);
    };

    std::vector<std::string> argStrings = {"gpsboard", "-o", "fsname=gpsboard,subtype=gpsboard"};
    if (options_.allowOther) argStrings.back() += ",allow_other";
    // A helper fusermount3 then unmounts even if this process dies uncleanly.
    if (options_.autoUnmount && executableOnPath("fusermount3")) argStrings.back() += ",auto_unmount";
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations ops = makeOperations();
    session->fs = fuse_new(&args, &ops, sizeof(ops), &session->callbackData);
    fuse_opt_free_args(&args);
    if (!session->fs) fail("fuse_new failed");
    session->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (session->wakeFd < 0) fail(std::string("eventfd: ") + std::strerror(errno));
    if (fuse_mount(session->fs, session->mountDir.c_str()) != 0) fail("mount on " + session->mountDir + " failed");
    Session* raw = session.get();
    session->thread = std::thread([raw] { raw->serve(); });
    session_ = std::move(session);
}

void SimBoard::stop() {
    if (!session_) return;
    const uint64_t one = 1;
    if (write(session_->wakeFd, &one, sizeof(one)) != sizeof(one)) {
        // eventfd writes of 1 cannot fail short of a full counter; nothing to do.
    }
    session_->thread.join();
    fuse_unmount(session_->fs);
    fuse_destroy(session_->fs);
    close(session_->wakeFd);
    if (session_->ownDir) rmdir(session_->mountDir.c_str());
    session_.reset();
}

bool SimBoard::running() const { return session_ != nullptr; }

std::string SimBoard::mountDir() const { return session_ ? session_->mountDir : std::string(); }

std::string SimBoard::devicePath() const {
    return session_ ? session_->mountDir + "/" + options_.deviceName : std::string();
}

void SimBoard::setOpenRefused(int err) { openRefusal_ = err; }

void SimBoard::detachOpenHandles() { ++attachment_; }

uint64_t SimBoard::noteOpen() {
    ++opens_;
    return attachment_;
}

void SimBoard::setRequestFails(BoardRequest request, bool fail) { fails_[static_cast<int>(request)] = fail; }

bool SimBoard::requestFails(BoardRequest request) const { return fails_[static_cast<int>(request)]; }

uint64_t SimBoard::requestCount(BoardRequest request) const { return counts_[static_cast<int>(request)]; }

int SimBoard::handleIoctl(unsigned int request, void* data) {
    BoardRequest which;
    switch (request) {
        case kRequestEnableReceiver: which = BoardRequest::EnableReceiver; break;
        case kRequestDisableReceiver: which = BoardRequest::DisableReceiver; break;
        case kRequestPpsTimestamp: which = BoardRequest::PpsTimestamp; break;
        case kRequestAntennaStatus: which = BoardRequest::AntennaStatus; break;
        default: ++unknownRequests_; return -ENOTTY;
    }
    ++counts_[static_cast<int>(which)];
    if (fails_[static_cast<int>(which)]) return -EIO;
    switch (which) {
        case BoardRequest::EnableReceiver: receiverEnabled_ = true; break;
        case BoardRequest::DisableReceiver: receiverEnabled_ = false; break;
        case BoardRequest::PpsTimestamp: {
            const uint64_t stamp = timeline_.latchedTimestamp();
            std::memcpy(data, &stamp, sizeof(stamp));
            break;
        }
        case BoardRequest::AntennaStatus: {
            unsigned char status[8] = {};
            status[0] = timeline_.antennaConnected() ? 1 : 0;
            std::memcpy(data, status, sizeof(status));
            break;
        }
    }
    return 0;
}

}  // namespace gpsboard
