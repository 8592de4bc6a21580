// Installs the test CD-R burner component for a test: the built CvTestCdrBurner.so stands in a
// module folder under the burner's file name (DiscBurner.so), the component loader looks there,
// and the test gets the component's record of calls.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "CLocalCoCreate.h"
#include "TestCdrBurner.h"

namespace cdrtest {

// Links the test burner into modules (an existing folder), points the loader there and sets
// *log to the loaded component's record, cleared. A fatal test failure when the component is
// not built or does not load: callers wrap it in ASSERT_NO_FATAL_FAILURE. The loader keeps
// looking in modules until the caller sets the module folder back.
inline void InstallTestCdrBurner(const std::filesystem::path& modules, TEST_CDR_LOG** log)
{
    namespace fs = std::filesystem;
    const fs::path built = fs::path(CLocalCoCreate::GetProgramFolder()) / "CvTestCdrBurner.so";
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::create_symlink(built, modules / "DiscBurner.so");
    g_localCoCreate.SetModuleFolder(modules.string().c_str());
    void* module = dlopen(built.string().c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr);
    auto fn = reinterpret_cast<PFN_CvTestCdrBurnerLog>(dlsym(module, "CvTestCdrBurnerLog"));
    ASSERT_NE(fn, nullptr);
    *log = fn();
    std::memset(*log, 0, sizeof(**log));
}

} // namespace cdrtest
