// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Standard installation directories of this machine, optionally corrected by
// the system's relocation library, the maker's shared directory, and a
// whole-file reader that reports into a status.

#include <cstddef>
#include <string>
#include <string_view>

#include "kyerr/status.h"
#include "kyhpx/status_vector.h"

namespace kydirz {

// Each getter throws kyerr::Exception when the lookup fails, which includes
// every call after the directory table could not be built.
std::string get_runstatedir();
std::string get_sysconfdir();
std::string get_sharedstatedir();
std::string get_localstatedir();
std::string get_multiarchlibdir();
std::string get_bindir();

// The maker's shared directory named in /etc/corvane/share/share.dir, or
// /usr/local/corvane/share when that file cannot be read. Throws only when
// its own result cannot be stored.
std::string getKYSharedDir();
// The same from another share.dir file.
std::string getKYSharedDirFrom(const char* shareDirFile);

// The directory named by a share.dir content: trailing whitespace, NULs and
// solidi dropped, then leading whitespace. A view into `content`.
std::string_view trimDirectoryText(std::string_view content);

// On success `content` holds the file's bytes and one NUL after them. Failures
// go into status: -52006 when the file cannot be opened, -52008 when its size
// cannot be determined or fewer bytes than that size arrive.
void readWholeFile(const char* path, kyhpx::StatusVector<char>& content, kyerr::Status& status);

}  // namespace kydirz
