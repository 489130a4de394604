/*
 * Runs the installer's initialize with prepared command lines and checks the exit status, the
 * logged text and how far the run got. The fixture sets up a package folder, an environment, a
 * fixed clock and an inventory, and its run helper turns an exit exception into a return value.
 * Tests that need a log of their own for each row, or that catch a particular exception type,
 * build their own Installer around a fresh logger instead. The last two tests skip initialize and
 * look at the registered options directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvex/hal/inventory_interface.h"
#include "corvex/installer/installer.h"
#include "corvex/runtime/component_logger.h"
#include "installer_test_support.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::Installer;
using Corvex::OptionParser;
using installertest::componentDocument;

// Held without a line feed at either end, because the two answers frame it differently: /version
// logs a line feed before it, the help starts with it at once. The version and the end of the
// first line depend on the component document; the build number stays 1 without it.
const char kBanner[] =
    "QV123456.exe - Storage firmware\n"
    "    Component Version: 1.20\n"
    "    Component Build: 1\n"
    "    ZERIVAR Version: 6.30.8.0";

// GoogleTest builds a new fixture for each test, so files, logs and inventory start afresh there,
// but they are shared by the rows of a loop within one test.
class InstallerCommandLineTest : public ::testing::Test {
protected:
    InstallerCommandLineTest() : time(2024, 3, 5, 7, 8, 9) {
        // The log folder is found under this variable, so pointing it at the package's folder
        // makes the log paths predictable.
        environment.values["systemdrive"] = package.systemDrive();
        package.write("QV123456.xml", componentDocument());
    }

    // Runs initialize with the arguments after the program's path; the exit
    // exception that ended it, or nothing.
    std::optional<Installer::InstallerExitException> run(const std::vector<std::string>& arguments) {
        // Only the installer is replaced; the logger stays. Text from earlier runs in the same
        // test is therefore still there, and tests that run twice search the log rather than
        // compare all of it.
        installer = std::make_unique<Installer>(&logger, time, environment);
        installer->setInventory(&inventory);
        return installertest::initialize(*installer, arguments);
    }

    installertest::PackageFolder package;
    installertest::FakeEnvironment environment;
    installertest::FixedTime time;
    installertest::MemoryInventory inventory;
    ComponentLogger logger;
    // Declared last so that it is destroyed first, while the logger, clock, environment and
    // inventory handed to it still exist.
    std::unique_ptr<Installer> installer;
};

TEST_F(InstallerCommandLineTest, HelpAnswersWithTheBannerAndTheOptionsAndTouchesNoHardware) {
    for (const char* option : {"/?", "/h", "/help"}) {
        ComponentLogger fresh;
        std::vector<const char*> arguments = {"tarvo.exe", option};
        Installer helper(&fresh, time, environment);
        helper.setInventory(&inventory);
        try {
            helper.initialize(2, arguments.data());
            // Reached only if initialize returns normally, since help has to end the run by
            // throwing.
            FAIL() << option;
        } catch (const Installer::EarlyReturnSuccess& e) {
            EXPECT_EQ(e.getStatus(), 10) << option;
        }
        const std::string shown = fresh.getOutputText();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check.
        EXPECT_EQ(shown.rfind(std::string(kBanner) + "\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("Show this help dialog"), std::string::npos);
        EXPECT_NE(shown.find("Use deferred flashing instead of non-disruptive flash"), std::string::npos);
        // The parser pointer stays null as long as initialize ends before it turns to the
        // inventory.
        EXPECT_EQ(inventory.optionParser, nullptr) << "inventory taken after " << option;
    }
}

TEST_F(InstallerCommandLineTest, VersionAnswersWithTheBannerAlone) {
    const auto exit = run({"/version"});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 10);
    EXPECT_EQ(exit->getMessage(), "");
    EXPECT_EQ(logger.getOutputText(), std::string("\n") + kBanner + "\n");
}

TEST_F(InstallerCommandLineTest, TheBannerShowsErrorWithoutAComponentDocument) {
    std::filesystem::remove(package.packagePath("QV123456.xml"));
    const auto exit = run({"/version"});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->getStatus(), 10);
    EXPECT_NE(logger.getOutputText().find("ERROR\n    Component Version: ERROR\n    Component Build: 1\n"),
              std::string::npos)
        << logger.getOutputText();
}

TEST_F(InstallerCommandLineTest, TheCommandLineIsLoggedToTheSetupLog) {
    run({"/s", "/f"});
    const std::string setupLog = logger.getFunctionStream().getContents();
    // The count includes the program itself: tarvo.exe, /s and /f make 3. Each argument is
    // followed by a space, the last one too.
    EXPECT_NE(setupLog.find("Run with 3 Command Argument(s): tarvo.exe /s /f \r\n\r\n"), std::string::npos)
        << setupLog;
}

TEST_F(InstallerCommandLineTest, RefusedCommandLinesEndWithTheirDetail) {
    package.write("selection.xml", "<selection/>");
    // selection.xml has just been written and missing.xml has not, so the first row is refused for
    // combining the two options, not for a missing file.
    struct Case {
        std::vector<std::string> arguments;
        std::string shortText;
    };
    // An empty mask gets past the parser and is refused here with its own detail. The masks 3 and
    // 0 are well-formed numbers but not accepted values. In the last row the path is one byte over
    // the limit of 1023, and it is argument 3 because the program counts as 0.
    const Case cases[] = {
        {{"/u", "selection.xml", "/d", "disc.xml"}, "\n\tComponent cannot be run with both --usexml AND --discovery"},
        {{"/u", "missing.xml"}, "\n\tSelection XML <missing.xml> was not found"},
        {{"/api-verbose-log", ""}, "\n\tArgument to <api-verbose-log> was not found"},
        {{"/api-verbose-log", "3"}, "\n\tArgument to <api-verbose-log> is invalid\n"},
        {{"/api-verbose-log", "zz"}, "\n\tArgument to <api-verbose-log> is invalid\n"},
        {{"/api-verbose-log", "0"}, "\n\tArgument to <api-verbose-log> is invalid\n"},
        // Never cut or dropped: a discovery path that does not fit is no path.
        {{"/s", "/d", std::string(1024, 'x')}, "\n\tCommand line argument 3 is longer than 1023 bytes"},
    };
    for (const Case& c : cases) {
        const auto exit = run(c.arguments);
        ASSERT_TRUE(exit) << c.arguments.front();
        EXPECT_EQ(exit->getStatus(), 106) << c.arguments.front();
        EXPECT_EQ(exit->getMessage(), c.shortText) << c.arguments.front();
        EXPECT_EQ(inventory.optionParser, nullptr);
    }
}

TEST_F(InstallerCommandLineTest, AnInvalidMaskIsLoggedUnchanged) {
    run({"/api-verbose-log", "zz"});
    EXPECT_NE(logger.getErrorText().find("Invalid Debug Mask Option: zz\n"), std::string::npos)
        << logger.getErrorText();
    // Unchanged but for its control characters, which start no line.
    run({"/api-verbose-log", "3\nReboot needed"});
    // The line feed comes out as the four characters \x0a, so the words after it cannot pass for a
    // log line of their own.
    EXPECT_NE(logger.getErrorText().find("Invalid Debug Mask Option: 3\\x0aReboot needed\n"), std::string::npos)
        << logger.getErrorText();
}

TEST_F(InstallerCommandLineTest, ParserFailuresShowTheHelpAndBecomeDependencyFailures) {
    // An unregistered option, an option whose required argument is absent, and a word that is no
    // option. All fail in the parser itself, before the installer's own checks of values.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"/inventory"}, {"/api-verbose-log"}, {"stray"}}) {
        ComponentLogger fresh;
        // The pointers borrow the strings of the current row, which live until the loop ends.
        std::vector<const char*> pointers = {"tarvo.exe"};
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        Installer failing(&fresh, time, environment);
        try {
            failing.initialize(static_cast<std::int32_t>(pointers.size()), pointers.data());
            FAIL() << arguments.front();
        } catch (const Installer::DependencyOrToolException& e) {
            EXPECT_EQ(e.getStatus(), 106);
            EXPECT_EQ(e.detail(), "exception while parsing command line arguments") << arguments.front();
            EXPECT_FALSE(e.message().empty());
        }
        // Here the help goes to the error text, whereas an explicit request for help puts it in
        // the output text.
        EXPECT_NE(fresh.getErrorText().find("Show this help dialog"), std::string::npos);
    }
}

TEST_F(InstallerCommandLineTest, AcceptsEachListedDebugMask) {
    // Counts the passes for the expected file name, and hides the fixture's run within this test.
    int run = 0;
    for (const char* mask : {"1", "2", "4", "8", "10", "20", "40", "80", "1F0", "1f0", "200", "1000", "1FFF", "2000"}) {
        ComponentLogger fresh;
        std::vector<const char*> arguments = {"tarvo.exe", "/api-verbose-log", mask};
        Installer accepting(&fresh, time, environment);
        EXPECT_NO_THROW(accepting.initialize(3, arguments.data())) << mask;
        // The library's debug log is named in the log folder with the start
        // time; each run has one of its own, those of the same second
        // numbered after the first.
        ++run;
        // The clock never moves, so all passes share one time stamp: the first name has no suffix,
        // the second ends in _2, the third in _3.
        EXPECT_EQ(hal::debugLogPath(), package.systemDrive() + "\\tvksystem\\log\\QV123456_API_2024_03_05_07_08_09" +
                                           (run > 1 ? "_" + std::to_string(run) : std::string()) + ".log")
            << mask;
    }
    // The path is shared state that outlasts each installer, so a plain name is put back for
    // whatever runs next.
    hal::debugLogPath() = "zerivar_debug.log";
}

TEST_F(InstallerCommandLineTest, TheOfflineBootEnvironmentMakesTheDiscoveryPathRequired) {
    struct Case {
        std::optional<std::string> bootEnvironment;
        std::optional<std::string> level;
        bool offline;
    };
    // Both variables are needed. The first matches in any letter case and also inside longer text,
    // as in bootenv=yes; the second must be a number above zero, so 0, abc and an unset level all
    // mean not offline.
    const Case cases[] = {
        {"YES", "2", true},    {"bootenv=yes", "1", true}, {"Yes", "0", false}, {"yes", "abc", false},
        {"no", "2", false},    {std::nullopt, "2", false}, {"yes", std::nullopt, false},
    };
    for (const Case& c : cases) {
        installertest::FakeEnvironment env;
        // An empty optional leaves the variable unset, which is a different case from an empty
        // value.
        if (c.bootEnvironment) env.values["QBN_BOOTENV_SMPJTB"] = *c.bootEnvironment;
        if (c.level) env.values["KESTRUM"] = *c.level;
        ComponentLogger fresh;
        Installer subject(&fresh, time, env);
        EXPECT_EQ(subject.isOfflineBootEnvironment(), c.offline)
            << c.bootEnvironment.value_or("-") << " " << c.level.value_or("-");
        subject.registerOptions();
        for (const OptionParser::Option& option : subject.getOptionParser().getOptions()) {
            if (option.id != 'd') continue;
            EXPECT_EQ(option.kind, c.offline ? OptionParser::REQUIRED_ARGUMENT : OptionParser::OPTIONAL_ARGUMENT);
        }
    }
}

TEST_F(InstallerCommandLineTest, RegistersTheSixteenOptions) {
    ComponentLogger fresh;
    Installer subject(&fresh, time, environment);
    subject.registerOptions();
    const auto& options = subject.getOptionParser().getOptions();
    // Stops the test on a wrong count, because the checks below index by position.
    ASSERT_EQ(options.size(), 16u);
    // Order matters: an option inserted in the middle shifts the fixed indexes below. The empty
    // names at 6, 11 and 14 belong to options known only by their letter: ?, d and u.
    const std::vector<std::string> longNames = {"rewrite",
                                                "downgrade",
                                                "force",
                                                "force-ignore-bad-dev-status",
                                                "force-ignore-timeouts",
                                                "help",
                                                "",
                                                "silent",
                                                "reboot",
                                                "version",
                                                "api-verbose-log",
                                                "",
                                                "deferred",
                                                "verbose_log",
                                                "",
                                                "tpmbypass"};
    for (std::size_t i = 0; i < options.size(); ++i) EXPECT_EQ(options[i].longName, longNames[i]) << i;
    EXPECT_EQ(options[6].id, '?');
    EXPECT_EQ(options[11].id, 'd');
    EXPECT_EQ(options[14].id, 'u');
    EXPECT_EQ(options[14].kind, OptionParser::REQUIRED_ARGUMENT);
    EXPECT_EQ(options[10].kind, OptionParser::REQUIRED_ARGUMENT);
}

}  // namespace
