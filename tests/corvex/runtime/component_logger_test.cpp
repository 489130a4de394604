/*
 * Checks how ComponentLogger sends one formatted message to up to four places chosen by a mask,
 * and how it keeps counts per category and turns them into summary lines. The function and file
 * streams hold text with carriage returns added, while the output and error texts keep it as
 * formatted. Counts and messages do not affect each other, but both may be used from several
 * threads at once.
 */
#include "corvex/runtime/component_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fake_time.h"
#include "scratch_dir.h"

namespace {

using namespace Corvex;
using testsupport::FakeTime;
using testsupport::ScratchDir;

// Reads in binary mode so that carriage returns stay visible to the comparison. A file that cannot
// be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bits 0x01, 0x02, 0x04 and 0x08 each choose one target: function stream, file stream, output
// text, error text. Bit 0x10 chooses the first three together, so 0x18 reaches all four.
TEST(ComponentLoggerTest, MaskRoutingTable) {
    struct Case {
        std::int32_t mask;
        bool function, file, first, second;
    } cases[] = {
        {0x00, false, false, false, false},
        {0x01, true, false, false, false},
        {0x02, false, true, false, false},
        {0x03, true, true, false, false},
        {0x04, false, false, true, false},
        {0x05, true, false, true, false},
        {0x08, false, false, false, true},
        {0x09, true, false, false, true},
        {0x0C, false, false, true, true},
        {0x10, true, true, true, false},
        {0x18, true, true, true, true},
        {0x1F, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        ComponentLogger logger;
        logger.log(c.mask, "%s-%d\n", "msg", c.mask);
        const std::string raw = "msg-" + std::to_string(c.mask) + "\n";
        // The two streams end a line with carriage return and line feed. With mask 3 the output
        // text would get "msg-3\n" where a stream gets "msg-3\r\n".
        const std::string formatted = "msg-" + std::to_string(c.mask) + "\r\n";
        EXPECT_EQ(logger.getFunctionStream().getContents(), c.function ? formatted : "");
        EXPECT_EQ(logger.getFileStream().getContents(), c.file ? formatted : "");
        EXPECT_EQ(logger.getOutputText(), c.first ? raw : "");
        EXPECT_EQ(logger.getErrorText(), c.second ? raw : "");
    }
}

TEST(ComponentLoggerTest, NullFormatWritesNothing) {
    ComponentLogger logger;
    logger.log(0x1F, nullptr);
    EXPECT_EQ(logger.getFunctionStream().getContents(), "");
    EXPECT_EQ(logger.getOutputText(), "");
}

TEST(ComponentLoggerTest, StampedComponentLogLine) {
    ScratchDir dir;
    FakeTime time(0, 5, 9, 3, 7);
    ComponentLogger logger;
    auto& file = logger.getFileStream();
    // The time source is set before the first stamped line, as the expected text depends on the
    // fixed time.
    file.setTimeSource(time);
    file.setFile(dir.file("tvksetup.log").c_str(), false);
    file.setTimestamp(true);
    logger.log(0x10, "Found %d devices\nDone\n", 3);
    // One log call with two lines gets two stamps: the stamp belongs to each line, not to each
    // call.
    EXPECT_EQ(slurp(dir.file("tvksetup.log")), "[ Jan 5 09:03:07 ] Found 3 devices\r\n[ Jan 5 09:03:07 ] Done\r\n");
    EXPECT_EQ(logger.getOutputText(), "Found 3 devices\nDone\n");
}

TEST(ComponentLoggerTest, AStreamFailureStopsTheLaterStreams) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not let a file that is open be deleted";
#endif

    ScratchDir dir;
    const std::filesystem::path folder = dir.path() / "logs";
    std::filesystem::create_directory(folder);
    ComponentLogger logger;
    logger.getFileStream().setFile((folder / "c.log").string().c_str(), false);
    // The stream has its file set by now. Removing the folder makes the next write fail, not the
    // setup.
    std::filesystem::remove_all(folder);
    EXPECT_THROW(logger.log(0x10, "x\n"), LogStreamBase::FailedWriteException);
    // Targets are served in the order function, file, output. The function stream already has the
    // line when the file stream throws, and the output text is never reached.
    EXPECT_EQ(logger.getFunctionStream().getContents(), "x\r\n");
    EXPECT_EQ(logger.getOutputText(), "");
}

// A count of 1 takes the singular wording and other counts the plural, including the verb and
// pronoun where there is one. A count of 0 or a category outside 0 to 8 gives an empty line.
// Counts print as unsigned, so -1 shows as 4294967295.
TEST(ComponentLoggerTest, SummaryLinesTable) {
    struct Case {
        std::int32_t category, count;
        const char* line;
    } cases[] = {
        {0, 1, "1 flash attempt failed"},
        {0, 2, "2 flash attempts failed"},
        {1, 1, "Corvex opted to not flash 1 device"},
        {1, 4, "Corvex opted to not flash 4 devices"},
        {2, 1, "User opted to not flash 1 device"},
        {2, 3, "User opted to not flash 3 devices"},
        {3, 1, "1 new FW image has been activated"},
        {3, 3, "3 new FW images have been activated"},
        {4, 1, "Reboot needed to activate 1 new FW image"},
        {4, 2, "Reboot needed to activate 2 new FW images"},
        {5, 1, "Power cycle needed to activate 1 new FW image"},
        {5, 5, "Power cycle needed to activate 5 new FW images"},
        {6, 1, "1 flash attempt failed due to user interrupt"},
        {6, 7, "7 flash attempts failed due to user interrupt"},
        {7, 1, "1 device may hold a new FW image: its state could not be read"},
        {7, 2, "2 devices may hold a new FW image: their state could not be read"},
        {8, 1, "1 device was not updated because a read of the inventory failed"},
        {8, 3, "3 devices were not updated because a read of the inventory failed"},
        {0, -1, "4294967295 flash attempts failed"},
        {0, 0, ""},
        {9, 1, ""},
        {-1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ComponentLogger logger;
        logger.addCount(c.category, c.count);
        EXPECT_EQ(logger.getSummaryLine(c.category), c.line);
    }
    ComponentLogger logger;
    // A category that was never counted behaves like one with a count of 0.
    EXPECT_EQ(logger.getSummaryLine(3), "");
}

TEST(ComponentLoggerTest, SummaryJoinsCountedCategoriesInOrder) {
    ComponentLogger logger;
    EXPECT_EQ(logger.getSummary(), "");
    logger.addCount(5, 2);
    logger.addCount(2, 1);
    logger.addCount(9, 1);  // not a summary category
    // Lines come in order of category number, not of counting: 5 was counted first but follows 2.
    // Newlines stand only between lines, with none at the end.
    EXPECT_EQ(logger.getSummary(), "User opted to not flash 1 device\nPower cycle needed to activate 2 new FW images");
    logger.addCount(0, 1);
    logger.addCount(6, 2);
    logger.addCount(7, 1);
    logger.addCount(8, 2);
    EXPECT_EQ(logger.getSummary(),
              "1 flash attempt failed\n"
              "User opted to not flash 1 device\n"
              "Power cycle needed to activate 2 new FW images\n"
              "2 flash attempts failed due to user interrupt\n"
              "1 device may hold a new FW image: its state could not be read\n"
              "2 devices were not updated because a read of the inventory failed");
}

TEST(ComponentLoggerTest, Counters) {
    ComponentLogger logger;
    EXPECT_EQ(logger.getCount(4), 0);
    EXPECT_EQ(logger.addCount(4, 3), 3);
    EXPECT_EQ(logger.addCount(4, 1), 4);
    // takeCount returns the count and resets it in one call, so the next getCount sees 0.
    EXPECT_EQ(logger.takeCount(4), 4);
    EXPECT_EQ(logger.getCount(4), 0);
    EXPECT_EQ(logger.takeCount(9), 0);
    logger.addCount(1, 2);
    logger.clearCounts();
    EXPECT_EQ(logger.getCount(1), 0);
    EXPECT_EQ(logger.getSummary(), "");
}

TEST(ComponentLoggerTest, TwoThreadsLogAndCount) {
    ComponentLogger logger;
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            logger.log(0x1F, "line %d\n", i);
            logger.addCount(0, 1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(logger.getCount(0), 400);
    EXPECT_EQ(logger.getOutputText().size(), logger.getErrorText().size());
    // Each of the 400 lines gains one carriage return in the stream. One thread writes 10 lines of
    // 7 bytes, 90 of 8 and 100 of 9, so 1690; both give 3380 raw bytes and 3780 in the stream.
    EXPECT_EQ(logger.getFunctionStream().getContents().size(), logger.getOutputText().size() + 400);
}

}  // namespace
