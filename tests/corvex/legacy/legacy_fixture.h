/*
 * Gives a test its own scratch folders and machine, and puts the process back afterwards. SetUp
 * makes package_ the current folder, points the environment at logs_ and drivers_ and installs an
 * empty machine; a test then fills the package, swaps the machine, runs the code and reads the
 * logs. Environment, current folder, command line and machine belong to the whole process, so two
 * such tests cannot run in it at once.
 */
#pragma once
// A package folder, a log folder and a simulated machine for the component tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "sim/machine.h"

namespace legacytest {

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LegacyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = platform::currentDirectory();
        platform::setEnv("systemdrive", logs_.str());
        platform::unsetEnv("CMPLOG2_VERBOSE_FILENAME");
        platform::setEnv("PKGTEST_DRIVERS", drivers_.str());
        platform::setCommandLineForTesting(u"host.exe");
        ASSERT_TRUE(platform::setCurrentDirectory(package_.str()));
        useMachine("{}");
    }
    void TearDown() override {
        platform::setCurrentDirectory(before_);
        platform::setCommandLineForTesting(u"");
        platform::unsetEnv("systemdrive");
        platform::unsetEnv("CMPLOG2_VERBOSE_FILENAME");
        platform::unsetEnv("PKGTEST_DRIVERS");
        // SetUp does not set this one; it is cleared in case a test did.
        platform::unsetEnv("SystemRoot");
        platform::resetMachine();
    }

    // A later call replaces the machine, so one test can step through several.
    std::shared_ptr<sim::Machine> useMachine(const std::string& json) {
        std::string error;
        machine_ = sim::Machine::fromJson(json, error);
        EXPECT_TRUE(machine_) << error;
        platform::useSimulatedMachine(machine_);
        return machine_;
    }

    // Copies the test package's files (all, or the named ones) into the package folder.
    void copyPackage(std::initializer_list<const char*> names = {"qv123456.xml", "install.xml", "dependency.xml"}) {
        std::filesystem::path data = std::filesystem::path(CORVEX_TEST_DATA_DIR) / "corvex" / "legacy" / "data" / "package";
        // copy_file throws when the target exists, so a name can be copied once per test;
        // writePackageFile overwrites instead.
        for (const char* n : names) std::filesystem::copy_file(data / n, package_.path() / n);
    }
    void writePackageFile(const std::string& name, const std::string& text) {
        std::ofstream(package_.path() / name, std::ios::binary) << text;
    }

    std::filesystem::path logFolder() const { return logs_.path() / "tvksystem" / "log"; }
    std::string mainLog() const { return readFile(logFolder() / "tvksetup.log"); }
    std::string verboseLog() const { return readFile(logFolder() / "tvksetup.verbose.log"); }

    std::string before_;
    testsupport::ScratchDir package_;
    testsupport::ScratchDir logs_;
    testsupport::ScratchDir drivers_;
    std::shared_ptr<sim::Machine> machine_;
};

}  // namespace legacytest
