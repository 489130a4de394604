/*
 * Checks how a component status becomes one of four statuses with a sentence, and how the
 * installer's exceptions carry a status, a message and a detail. Installer::fillStatusTable loads
 * a TarvoStatus, and map, unmap and add then work on that table, while getText needs no table. An
 * entry is not replaced unless it is unmapped first, so filling the same table twice throws, and
 * the installer passes that on as a DependencyOrToolException.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "corvex/installer/installer.h"
#include "corvex/installer/tarvo_status.h"

namespace {

using Corvex::Installer;
using Corvex::TarvoStatus;

// Gives each test a table of its own, since unmap and add change it.
TarvoStatus filledMapper() {
    TarvoStatus mapper;
    Installer::fillStatusTable(mapper);
    return mapper;
}

TEST(TarvoStatus, MapsTheComponentStatusesToTheFourStatuses) {
    const TarvoStatus mapper = filledMapper();
    // Component status on the left, mapped status on the right. Several fall together: 0 and 20
    // give 1, 21 and 101 give 2.
    const std::pair<int, int> table[] = {{0, 1},   {2, 3},   {3, 3},   {106, 0}, {10, 3},  {102, 3}, {21, 2},
                                         {101, 2}, {20, 1},  {107, 0}, {103, 0}, {130, 0}, {140, 0}, {150, 0}};
    for (const auto& [status, mapped] : table) {
        EXPECT_TRUE(mapper.isMapped(status)) << status;
        EXPECT_EQ(mapper.map(status), mapped) << status;
    }
    // Only listed numbers are mapped, not ranges: 11 is refused beside 10, and 105 beside 106.
    for (int unmapped : {1, -1, 4, 11, 105, 200}) EXPECT_FALSE(mapper.isMapped(unmapped)) << unmapped;
}

TEST(TarvoStatus, GivesTheSentenceOfEachStatus) {
    // Left unfilled on purpose: the sentences do not depend on the table.
    const TarvoStatus mapper;
    EXPECT_EQ(mapper.getText(0), "A fatal error occurred. See engineering log for details.");
    EXPECT_EQ(mapper.getText(1), "Selected devices updated successfully.");
    EXPECT_EQ(mapper.getText(2), "A reboot is required to complete update.");
    EXPECT_EQ(mapper.getText(3),
              "Update not attempted (or interrupted). All selected devices are either up-to-date or have newer "
              "versions installed.");
    // A status without a sentence gets a text here, where map would throw.
    EXPECT_EQ(mapper.getText(7), "Unknown");
    EXPECT_EQ(mapper.getText(-1), "Unknown");
}

TEST(TarvoStatus, RefusesUnknownStatusesAndOverrides) {
    TarvoStatus mapper = filledMapper();
    // A status that was already mapped once (1 = success) is not in the table.
    try {
        mapper.map(1);
        // FAIL() returns from the test and does not throw, so the handler below sees only what map
        // threw.
        FAIL() << "mapped 1";
    } catch (const TarvoStatus::UnknownExitStatusException& e) {
        EXPECT_EQ(e.message(), "The exit status cannot be mapped to any known Tarvo status");
        EXPECT_EQ(e.detail(), "Attempted to map status 1");
        // The status the exception itself carries, not the one that could not be mapped; that one
        // stands in the detail.
        EXPECT_EQ(e.getStatus(), 0);
    }
    try {
        mapper.add(0, 3);
        FAIL() << "re-mapped 0";
    } catch (const TarvoStatus::InvalidMapOverrideException& e) {
        EXPECT_EQ(e.message(), "The exit status cannot be re-mapped without first being unmapped");
        // Names the entry that is in the table, not the refused 0 => 3.
        EXPECT_EQ(e.detail(), "Existing map: 0 => 1");
    }
    EXPECT_EQ(mapper.map(0), 1);

    // The one way shown to change an entry: unmap, then add. A second unmap throws, as the entry
    // is gone.
    mapper.unmap(0);
    EXPECT_FALSE(mapper.isMapped(0));
    EXPECT_THROW(mapper.map(0), TarvoStatus::UnknownExitStatusException);
    EXPECT_THROW(mapper.unmap(0), TarvoStatus::UnknownExitStatusException);
    mapper.add(0, 3);
    EXPECT_EQ(mapper.map(0), 3);
}

TEST(TarvoStatus, AFailedFillBecomesADependencyFailure) {
    TarvoStatus mapper = filledMapper();
    try {
        Installer::fillStatusTable(mapper);
        FAIL() << "filled twice";
    } catch (const Installer::DependencyOrToolException& e) {
        EXPECT_EQ(e.getStatus(), 106);
        EXPECT_EQ(e.detail(), "exception while initializing status code mapper");
        // The text of the inner exception is kept as the message, and the detail says what the
        // installer was doing.
        EXPECT_NE(e.message().find("The exit status cannot be re-mapped"), std::string::npos);
        EXPECT_EQ(e.line(), -1);
    }
}

TEST(InstallerExitException, CarriesItsStatusAndDetail) {
    EXPECT_EQ(Installer::InstallerExitException("done").getStatus(), 3);
    EXPECT_EQ(Installer::FlashNotRequiredException(__FILE__, __LINE__).getStatus(), 2);
    EXPECT_EQ(Installer::NoFlashAttemptMadeException(__FILE__, __LINE__).getStatus(), 3);
    EXPECT_EQ(Installer::EarlyReturnSuccess(__FILE__, __LINE__).getStatus(), 10);

    // setExitStatus replaces the default 3 and can be chained onto a new exception.
    const Installer::InstallerExitException highest =
        Installer::InstallerExitException("Task message").setExitStatus(107);
    EXPECT_EQ(highest.getStatus(), 107);
    EXPECT_EQ(highest.line(), -1);
    // With no detail the message stands alone; with one, a line break, a tab and the detail
    // follow.
    EXPECT_EQ(highest.getMessage(), "Task message");

    // Raised at a location: empty message, the detail on the second line.
    const Installer::DependencyOrToolException located =
        Installer::DependencyOrToolException(__FILE__, 412) << "Could not find a QVXXXXXX.xml component XML file";
    EXPECT_EQ(located.getStatus(), 106);
    EXPECT_EQ(located.getMessage(), "\n\tCould not find a QVXXXXXX.xml component XML file");
    EXPECT_EQ(located.line(), 412);

    // Built from another exception: its text is the message.
    const std::runtime_error cause("disk gone");
    const Installer::DependencyOrToolException wrapped =
        Installer::DependencyOrToolException(cause) << "exception while building hardware inventory";
    EXPECT_EQ(wrapped.getStatus(), 106);
    EXPECT_EQ(wrapped.getMessage(), "disk gone\n\texception while building hardware inventory");
    EXPECT_EQ(wrapped.file(), "");
    EXPECT_EQ(wrapped.line(), -1);
}

}  // namespace
