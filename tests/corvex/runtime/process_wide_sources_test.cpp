// The process-wide sources (clock, environment, operating-system name) are
// still in use when the library unloads, which happens after the process's
// exit handlers have destroyed every function-static object: they must
// outlive those handlers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "corvex/runtime/common_time.h"
#include "corvex/runtime/environment.h"
#include "corvex/runtime/kernel_info.h"

namespace {

using namespace Corvex;

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// Runs last of all exit handlers but those registered before it: whatever
// was first used after its registration has been destroyed by then.
void useSourcesAtExit() {
    const std::string stamp = CommonTime().toString();
    SystemInterface::environment().isSet("PATH");
    KernelInfo info;
    info.update(&systemUname());
    std::_Exit(stamp == "ERROR" ? 2 : 0);
}

TEST(ProcessWideSourcesTest, OutliveTheProcessExitHandlers) {
    // A fresh process, so that the sources are first used after the handler
    // is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&useSourcesAtExit);
            (void)CommonTime().toString();
            SystemInterface::environment().isSet("PATH");
            KernelInfo info;
            info.update(&systemUname());
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
