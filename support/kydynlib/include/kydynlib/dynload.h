// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Loading a shared library and looking up its symbols, with failures reported
// into a status instead of through dlerror alone.

#include "kyerr/status.h"

// dlopen with `flags`; null (and -52005 with the loader's message in the
// description) on failure, or at once when the status already holds an error.
void* kydynlib_load(const char* path, int flags, kyerr::Status& status);
// dlsym; null on failure as for kydynlib_load.
void* kydynlib_symbol(void* handle, const char* name, kyerr::Status& status);
// dlclose; a null handle is ignored.
void kydynlib_unload(void* handle);
