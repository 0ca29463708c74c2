// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kydynlib/dynload.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kyerr/error_constants.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the loader wrappers against the system's real dynamic loader: a load and lookup that
// succeed, a missing library, a missing symbol, and a status that already holds an error. The two
// missing cases check the code, the description and that no dlerror message is left pending.
// textOf returns "null" for a status without a description, so a failed comparison still has
// something to print.
std::string textOf(const kyerr::Status& status) { return status.text() ? status.text() : "null"; }

// The math library is on every system and exports plain C symbols.
constexpr const char* kPresentLibrary = "libm.so.6";

TEST(KydynlibLoad, LoadsALibraryAndFindsItsSymbol) {
    kyerr::Status status;
    void* handle = kydynlib_load(kPresentLibrary, RTLD_NOW | RTLD_GLOBAL, status);
    ASSERT_NE(handle, nullptr);
    void* address = kydynlib_symbol(handle, "cos", status);
    ASSERT_NE(address, nullptr);
    // dlsym yields an untyped address, so it is cast to the real signature of cos before the call;
    // cos(0) is 1.
    auto* cosine = reinterpret_cast<double (*)(double)>(address);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.text(), nullptr);
    kydynlib_unload(handle);
}

TEST(KydynlibLoad, MissingLibraryReportsTheLoaderMessage) {
    const std::string path = "libsatclk-no-such-library.so.0";
    kyerr::Status status;
    EXPECT_EQ(kydynlib_load(path.c_str(), RTLD_NOW, status), nullptr);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_invalidParameter);
    const std::string text = textOf(status);
    EXPECT_THAT(text, StartsWith("{\"error_constant\":\"kyhpxerr_invalidParameter\",\"file\":\""));
    EXPECT_THAT(text, HasSubstr("\"component\":\"satclk\""));
    // The path is expected twice: once as the argument that was passed in, once at the start of
    // the loader's message. The wording after it is that of glibc.
    EXPECT_THAT(text, EndsWith(",\"kydynlib_debug\":{\"debug\":\"failed to kydynlib_load library\",\"path\":\"" +
                               path + "\"},\"internal_error\":{\"api\":\"dlerror\",\"string\":\"" + path +
                               ": cannot open shared object file: No such file or directory\"}}"));
    // The loader's own error was consumed.
    EXPECT_EQ(dlerror(), nullptr);
}

TEST(KydynlibSymbol, MissingSymbolReportsTheLoaderMessage) {
    kyerr::Status status;
    void* handle = kydynlib_load(kPresentLibrary, RTLD_NOW, status);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kydynlib_symbol(handle, "satclk_no_such_symbol", status), nullptr);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_invalidParameter);
    const std::string text = textOf(status);
    EXPECT_THAT(text, StartsWith("{\"error_constant\":\"kyhpxerr_invalidParameter\",\"file\":\""));
    // The match stops where the loader's message begins, because that message starts with the
    // place of the loaded library, which differs between systems. The end of the message is
    // checked separately below.
    EXPECT_THAT(text, HasSubstr(",\"kydynlib_debug\":{\"debug\":\"failed to get symbol\","
                                "\"kydynlib_symbol\":\"satclk_no_such_symbol\"},"
                                "\"internal_error\":{\"api\":\"dlerror\",\"string\":\""));
    EXPECT_THAT(text, EndsWith(": undefined symbol: satclk_no_such_symbol\"}}"));
    EXPECT_EQ(dlerror(), nullptr);
    kydynlib_unload(handle);
}

TEST(KydynlibSymbol, LoadAndSymbolKeepTheFirstErrorAndReturnNull) {
    kyerr::Status status;
    status.setCode(kyerr::kyhpxerr_resourceNotFound);
    // A recognisable description, so that text added by either call would show in the last
    // comparison.
    status.setDescription("{\"first\":1}");
    // Both would succeed with a clean status.
    EXPECT_EQ(kydynlib_load(kPresentLibrary, RTLD_NOW, status), nullptr);
    // The load above returned null, so RTLD_DEFAULT serves as a handle with which a lookup could
    // work; null here must come from the status check.
    EXPECT_EQ(kydynlib_symbol(RTLD_DEFAULT, "cos", status), nullptr);
    EXPECT_EQ(status.code, kyerr::kyhpxerr_resourceNotFound);
    EXPECT_EQ(textOf(status), "{\"first\":1}");
}

}  // namespace
