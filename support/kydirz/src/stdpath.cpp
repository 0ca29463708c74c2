// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "kydirz/directory_table.h"
#include "kydirz/stdpath.h"
#include "kydynlib/dynload.h"
#include "kyerr/error_constants.h"
#include "kyerr/exception.h"
#include "kyhpx/hpx_status.h"
#include "kyhpx/status_string.h"
#include "kyhpx/status_vector.h"

namespace kydirz {
namespace {

constexpr const char* kRelocationLibrary = "libkyrelocations.so.0";
constexpr const char* kRelocationFunction = "get_relocated_dir";
constexpr int kRelocationBufferSize = 255;

using RelocationFunction = int (*)(const char* key, char* buffer, int size);

struct DefaultDirectory {
    const char* key;
    const char* value;
};

// Entry and relocation order.
constexpr DefaultDirectory kDefaults[] = {
    {"prefixdir", "/usr"},
    {"execprefixdir", "/usr"},
    {"bindir", "/usr/bin"},
    {"sbindir", "/usr/sbin"},
    {"libdir", "/usr/lib"},
    {"lib32dir", "/usr/lib"},
    {"lib64dir", "/usr/lib64"},
    {"nativelibdir", "/usr/lib64"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"},
    {"libexecdir", "/usr/libexec"},
    {"sharedstatedir", "/var/lib"},
    {"datarootdir", "/usr/share"},
    {"datadir", "/usr/share"},
    {"sysconfdir", "/etc"},
    {"localstatedir", "/var"},
    {"runstatedir", "/var/run"},
    {"includedir", "/usr/include"},
    {"docdir", "/usr/share/doc"},
    {"initddir", "/etc/init.d"},
};

struct DirectoryEntry {
    kyhpx::StatusString key;
    kyhpx::StatusString value;
};

bool sameKey(const kyhpx::StatusString& a, const char* characters, size_t count) {
    return a.size() == count && std::memcmp(a.c_str(), characters, count) == 0;
}

class DirectoryTable {
public:
    DirectoryTable() {
        for (const DefaultDirectory& entry : kDefaults) {
            setDirectory(entry.key, entry.value, std::strlen(entry.value));
        }
        relocate();
    }

    void lookup(const kyhpx::StatusString& key, kyhpx::StatusString& value, kyerr::Status& status) const {
        if (status.isError()) return;
        for (const DirectoryEntry& entry : entries_) {
            if (sameKey(entry.key, key.c_str(), key.size())) {
                value.assign(entry.value.c_str(), entry.value.size(), status);
                return;
            }
        }
        status.setCode(kyerr::kyhpxerr_osFault);
    }

    const kyerr::Status& constructionStatus() const { return constructionStatus_; }

private:
    // Replaces the value of key, or appends the key when the table lacks it.
    void setDirectory(const char* key, const char* value, size_t valueLength) {
        const size_t keyLength = std::strlen(key);
        for (DirectoryEntry& entry : entries_) {
            if (sameKey(entry.key, key, keyLength)) {
                entry.value.assign(value, valueLength, constructionStatus_);
                return;
            }
        }
        DirectoryEntry entry;
        entry.key.assign(key, keyLength, constructionStatus_);
        entry.value.assign(value, valueLength, constructionStatus_);
        if (constructionStatus_.isError()) return;
        entries_.push_back(std::move(entry), constructionStatus_);
    }

    void relocate() {
        // A system without the relocation library keeps the defaults and
        // reports nothing, so these failures stay local.
        kyerr::Status loadStatus;
        void* library = kydynlib_load(kRelocationLibrary, RTLD_NOW | RTLD_GLOBAL, loadStatus);
        void* symbol = kydynlib_symbol(library, kRelocationFunction, loadStatus);
        if (library && symbol) {
            relocateDirectory_ = reinterpret_cast<RelocationFunction>(symbol);
            for (const DefaultDirectory& entry : kDefaults) {
                if (constructionStatus_.isError()) break;
                char* buffer = kyhpx::allocateArray(kRelocationBufferSize, constructionStatus_);
                if (!buffer) break;
                const int result = relocateDirectory_(entry.key, buffer, kRelocationBufferSize);
                if (result > 0) {
                    // Bounded: a library that forgets the NUL must not run us off the buffer.
                    setDirectory(entry.key, buffer, strnlen(buffer, kRelocationBufferSize));
                } else if (result < 0) {
                    constructionStatus_.setCode(kyerr::kyhpxerr_resourceNotFound);
                }
                kyhpx::freeArray(buffer);
            }
            relocateDirectory_ = nullptr;
        }
        kydynlib_unload(library);
    }

    // Declared first: it receives every failure of the construction.
    kyerr::Status constructionStatus_;
    kyhpx::StatusVector<DirectoryEntry> entries_;
    RelocationFunction relocateDirectory_ = nullptr;
};

const DirectoryTable& directoryTable(kyerr::Status& status) {
    static const DirectoryTable table;
    status.mergeCopyFrom(table.constructionStatus());
    return table;
}

// The table is built when the library holding it is loaded, before any
// thread of the host can race for it.
struct BuildAtLoad {
    BuildAtLoad() {
        kyerr::Status status;
        directoryTable(status);
    }
} buildAtLoad;

std::string getDirectory(const char* key) {
    std::string result;
    {
        kyerr::ThrowingStatus status;
        kyhpx::StatusString keyText(key, status);
        kyhpx::StatusString value;
        const DirectoryTable& table = directoryTable(status);
        if (!status.isError()) table.lookup(keyText, value, status);
        if (!status.isError()) result.assign(value.c_str(), value.size());
    }
    return result;
}

}  // namespace

void lookupDirectory(const kyhpx::StatusString& key, kyhpx::StatusString& value, kyerr::Status& status) {
    const DirectoryTable& table = directoryTable(status);
    table.lookup(key, value, status);
}

std::string get_runstatedir() { return getDirectory("runstatedir"); }
std::string get_sysconfdir() { return getDirectory("sysconfdir"); }
std::string get_sharedstatedir() { return getDirectory("sharedstatedir"); }
std::string get_localstatedir() { return getDirectory("localstatedir"); }
std::string get_multiarchlibdir() { return getDirectory("multiarchlibdir"); }
std::string get_bindir() { return getDirectory("bindir"); }

}  // namespace kydirz
