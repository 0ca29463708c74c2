// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kydynlib/dynload.h"

#include <dlfcn.h>

#include "kyerr/error_constants.h"
#include "kyerr/exception.h"

namespace {

// Wraps dlopen, dlsym and dlclose so that a failed load or lookup ends up in a status, as a code
// and two debug groups, one of them with the dlerror message. Both return null at once when the
// status already holds an error, so a caller can chain them and check once. textOrEmpty turns a
// null text into "" before it goes into a description.
const char* textOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

void* kydynlib_load(const char* path, int flags, kyerr::Status& status) {
    if (status.isError()) return nullptr;
    void* handle = dlopen(path, flags);
    if (handle) return handle;
    // The message stays valid until the next dlerror call of this thread.
    const char* message = dlerror();
    if (status.setError(kyerr::kyhpxerr_invalidParameter, KYERR_LOCATION(kyhpxerr_invalidParameter))) {
        kyerr::appendDebugGroup(status, "kydynlib_debug",
                                {{"debug", "failed to kydynlib_load library"}, {"path", textOrEmpty(path)}});
        kyerr::appendDebugGroup(status, "internal_error", {{"api", "dlerror"}, {"string", textOrEmpty(message)}});
    }
    dlerror();
    return nullptr;
}

void* kydynlib_symbol(void* handle, const char* name, kyerr::Status& status) {
    if (status.isError()) return nullptr;
    // Drops any older message, so that the dlerror call after a failure speaks of this dlsym.
    dlerror();
    void* address = dlsym(handle, name);
    // A symbol whose address is null is treated as a failure too; dlerror may then return null,
    // which becomes an empty string in the description.
    if (address) return address;
    const char* message = dlerror();
    if (status.setError(kyerr::kyhpxerr_invalidParameter, KYERR_LOCATION(kyhpxerr_invalidParameter))) {
        kyerr::appendDebugGroup(status, "kydynlib_debug",
                                {{"debug", "failed to get symbol"}, {"kydynlib_symbol", textOrEmpty(name)}});
        kyerr::appendDebugGroup(status, "internal_error", {{"api", "dlerror"}, {"string", textOrEmpty(message)}});
    }
    // Clears whatever is still pending, so the caller's next dlerror does not report this failure
    // again.
    dlerror();
    return nullptr;
}

void kydynlib_unload(void* handle) {
    if (handle) dlclose(handle);
}
