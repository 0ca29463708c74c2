// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Prints what the directory getters return in this process, one
// "name=value" line each, or "name=error <code>" when a getter throws.
// With the argument "none" it only loads (the table is still built).

#include <cstdio>
#include <cstring>
#include <string>

#include "kydirz/stdpath.h"
#include "kyerr/exception.h"

namespace {

void show(const char* name, std::string (*getter)()) {
    try {
        const std::string value = getter();
        std::printf("%s=%s\n", name, value.c_str());
    } catch (const kyerr::Exception& e) {
        std::printf("%s=error %d\n", name, static_cast<int>(e.code()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "none") == 0) return 0;
    show("runstatedir", kydirz::get_runstatedir);
    show("sysconfdir", kydirz::get_sysconfdir);
    show("sharedstatedir", kydirz::get_sharedstatedir);
    show("localstatedir", kydirz::get_localstatedir);
    show("multiarchlibdir", kydirz::get_multiarchlibdir);
    show("bindir", kydirz::get_bindir);
    return 0;
}
