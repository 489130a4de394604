#pragma once
// A fixture for tests of the started library over a simulated machine: the
// command cache is off, the library and its class directory start afresh
// (every class registered), and all of it is reset again afterwards.
#include <gtest/gtest.h>

#include "platform/storage_io.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"
#include "varn/transport/command_cache.h"

namespace simtest {

class StartedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        cacheWasOn_ = CommandCache::isEnabled();
        CommandCache::setEnabled(false);
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        Varn::initializeLibrary();
    }
    void TearDown() override {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        platform::resetStorageIo();
        CommandCache::setEnabled(cacheWasOn_);
    }

private:
    bool cacheWasOn_ = false;
};

}  // namespace simtest
