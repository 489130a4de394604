#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/file_log_stream.h"
#include "corvex/runtime/function_log_stream.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/output_log_stream.h"
#include "fake_time.h"
#include "full_device.h"
#include "platform/environment.h"
#include "platform/thread.h"
#include "scratch_dir.h"

namespace {

using namespace Corvex;
using testsupport::FakeTime;
using testsupport::ScratchDir;
using FileStream = FileLogStream<FileManager::FileHandler, CommonMutex>;

const std::string P = "[ Jan 5 09:03:07 ] ";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LogStreamBaseTest, FormattingTable) {
    struct Case {
        const char* name;
        bool timestamps;
        std::vector<std::string> outputs;
        std::string kept;
    } cases[] = {
        {"crlf kept, lf converted", false, {"a\r\nb\n"}, "a\r\nb\r\n"},
        {"lone cr shown escaped", false, {"a\rb\r"}, "a\\x0db\\x0d"},
        {"cr cr lf", false, {"a\r\r\n"}, "a\\x0d\r\n"},
        {"other control characters shown escaped, a tab kept", false, {std::string("\tQV1\x1b[31m\x7f\0.xml\n", 16)},
         "\tQV1\\x1b[31m\\x7f\\x00.xml\r\n"},
        {"C1 and bidirectional controls and separators shown escaped", false,
         {"QV1\xC2\x85\xC2\x9B[2J\xE2\x80\xAE\xE2\x80\xA8\xE2\x81\xA6 \xC3\xBC.xml\n"},
         "QV1\\x85\\x9b[2J\\u202e\\u2028\\u2066 \xC3\xBC.xml\r\n"},
        {"a text not UTF-8: its bytes 80h-9Fh escaped, in every line", true, {"\xE9\x85\nb \xE2\x82\xAC\n"},
         P + "\xE9\\x85\r\n" + P + "b \xE2\\x82\xAC\r\n"},
        {"no stamps without the flag", false, {"x\n", "y\n"}, "x\r\ny\r\n"},
        {"two lines, each stamped", true, {"one\ntwo\n"}, P + "one\r\n" + P + "two\r\n"},
        {"crlf input stamped once per line", true, {"one\r\ntwo\r\n"}, P + "one\r\n" + P + "two\r\n"},
        {"mid-line continuation", true, {"part", " rest\n"}, P + "part rest\r\n"},
        {"open last line stays open", true, {"a\nb", "c\n", "d\n"}, P + "a\r\n" + P + "bc\r\n" + P + "d\r\n"},
        {"lone line feed at line start", true, {"\n"}, P + "\r\n"},
        {"lone line feed in mid-line", true, {"abc", "\n"}, P + "abc\r\n"},
        {"empty lines", true, {"\n\n"}, P + "\r\n" + P + "\r\n"},
        {"empty text", true, {"", "z\n"}, P + "z\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time(0, 5, 9, 3, 7);
        LogStreamBase stream;
        stream.setTimeSource(time);
        stream.setTimestamp(c.timestamps);
        for (const auto& text : c.outputs)
            EXPECT_EQ(stream.output(text), static_cast<std::int32_t>(text.size()));
        EXPECT_EQ(stream.getContents(), c.kept);
    }
}

TEST(LogStreamBaseTest, TimeIsReadForEveryOutput) {
    FakeTime time(11, 25, 23, 59, 58);
    LogStreamBase stream;
    stream.setTimeSource(time);
    stream.setTimestamp(true);
    stream << "a\n";
    time.set(11, 25, 23, 59, 59);
    stream << std::string("b\n");
    EXPECT_EQ(stream.getContents(), "[ Dec 25 23:59:58 ] a\r\n[ Dec 25 23:59:59 ] b\r\n");
}

TEST(LogStreamBaseTest, WriteAndPrintfEntries) {
    LogStreamBase stream;
    EXPECT_EQ(stream.write(nullptr), -1);
    EXPECT_EQ(stream.write(nullptr, 3), -1);
    EXPECT_EQ(stream.printf(nullptr), -1);
    EXPECT_EQ(stream.write("abc", 2), 2);
    EXPECT_EQ(stream.printf("%d-%s\n", 7, "x"), 4);
    stream << static_cast<const char*>(nullptr);
    EXPECT_EQ(stream.getContents(), "ab7-x\r\n");

    // Messages longer than the first formatting buffer come out whole.
    LogStreamBase big;
    const std::string text(5000, 'q');
    EXPECT_EQ(big.printf("%s", text.c_str()), 5000);
    EXPECT_EQ(big.getContents(), text);
}

TEST(OutputLogStreamTest, WritesRawBytesAndKeepsNothing) {
    std::ostringstream out;
    OutputLogStream stream(&out);
    stream.setTimestamp(true);
    stream.printf("a\nb\r\n%d", 5);
    EXPECT_EQ(out.str(), "a\nb\r\n5");
    EXPECT_EQ(stream.getContents(), "");
}

TEST(OutputLogStreamTest, FailedStreamRaises) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    OutputLogStream stream(&out);
    try {
        stream << "x";
        FAIL() << "no exception";
    } catch (const OutputLogStream::FailedWriteException& e) {
        EXPECT_STREQ(e.what(), "Failed to write data to terminal stream");
    }
    OutputLogStream unattached;
    EXPECT_THROW(unattached << "x", OutputLogStream::FailedWriteException);
}

std::u16string g_received;
void receive(const char16_t* text) { g_received += text; }

TEST(FunctionLogStreamTest, CallbackGetsTheFormattedTextWidened) {
    g_received.clear();
    FakeTime time(0, 5, 9, 3, 7);
    FunctionLogStream<CommonMutex> stream;
    stream.setTimeSource(time);
    stream << "before\n";
    stream.setFunction(&receive);
    stream.setTimestamp(true);
    stream.printf("%s\n", "line");
    EXPECT_EQ(g_received, u"[ Jan 5 09:03:07 ] line\r\n");
    EXPECT_EQ(stream.getContents(), "before\r\n" + P + "line\r\n");
    stream.setFunction(nullptr);
    stream << "after\n";
    EXPECT_EQ(g_received, u"[ Jan 5 09:03:07 ] line\r\n");
}

// The callback gets each character once: a path below a system drive
// named in UTF-8 is decoded, not widened byte by byte (which a log in
// UTF-8 would encode a second time); bytes that are no UTF-8 (a Latin-1
// text of an XML document) still give one unit each.
TEST(FunctionLogStreamTest, CallbackGetsTheHostSystemsTextDecodedOnce) {
    struct Case {
        const char* text;
        std::u16string received;
    } cases[] = {
        {"/srv/\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC\\tvksystem\\log\n", u"/srv/\u00FC \u65E5\u672C\\tvksystem\\log\r\n"},
        {"\xF0\x9F\x93\x81 drive\n", u"\U0001F4C1 drive\r\n"},
        {"QV100520\xFC\xFC.exe\n", u"QV100520\u00FC\u00FC.exe\r\n"},
        {"caf\xC3\xA9 and caf\xE9\n", u"caf\u00C3\u00A9 and caf\u00E9\r\n"},  // not all UTF-8: byte by byte
        {"\xC0\xAF overlong\n", u"\u00C0\u00AF overlong\r\n"},
        // Byte by byte: its byte 80h would be a C1 control, shown escaped.
        {"\xED\xA0\x80 surrogate\n", u"\u00ED\u00A0\\x80 surrogate\r\n"},
    };
    FunctionLogStream<CommonMutex> stream;
    stream.setFunction(&receive);
    for (const Case& c : cases) {
        g_received.clear();
        stream << c.text;
        EXPECT_EQ(g_received, c.received) << c.text;
    }
    stream.setFunction(nullptr);
}

// A thread's block of lines reaches the callback in one piece when it
// closes, whatever other threads wrote meanwhile; a block its thread left
// open is written by whoever closes it for that thread.
TEST(FunctionLogStreamTest, AThreadsBlockIsWrittenWholeWhenItCloses) {
    g_received.clear();
    FunctionLogStream<CommonMutex> stream;
    stream.setFunction(&receive);
    std::uint64_t worker = 0;
    std::thread first([&] {
        worker = platform::currentThreadId();
        stream.openBlock();
        stream << "Begin flash\n";
        std::thread other([&] { stream << "another thread's line\n"; });
        other.join();
        stream << "Complete flash\n";
        // Nested: the block goes on.
        stream.openBlock();
        stream << "one more\n";
        stream.closeBlock();
    });
    first.join();
    EXPECT_EQ(g_received, u"another thread's line\r\nBegin flash\r\nComplete flash\r\none more\r\n");
    EXPECT_EQ(stream.getContents(), "another thread's line\r\nBegin flash\r\nComplete flash\r\none more\r\n");

    g_received.clear();
    std::thread left([&] {
        worker = platform::currentThreadId();
        stream.openBlock();
        stream << "Begin flash\n";
    });
    left.join();
    stream << "after\n";
    EXPECT_EQ(g_received, u"after\r\n");
    stream.closeBlockOf(worker);
    EXPECT_EQ(g_received, u"after\r\nBegin flash\r\n");
    // Closed once: nothing more, and a thread without a block has none.
    stream.closeBlockOf(worker);
    stream.closeBlock();
    EXPECT_EQ(g_received, u"after\r\nBegin flash\r\n");
    stream.setFunction(nullptr);
}

TEST(FunctionLogStreamTest, ForeignFailuresComeBackAsWriteFailures) {
    FakeTime time(0, 5, 9, 3, 7);
    time.failCalendar = true;
    FunctionLogStream<CommonMutex> stream;
    stream.setTimeSource(time);
    stream.setTimestamp(true);
    try {
        stream << "x\n";
        FAIL() << "no exception";
    } catch (const LogStreamBase::FailedWriteException& e) {
        EXPECT_STREQ(e.what(), "Failed to get calendar time_t");
        EXPECT_EQ(e.getLocation(), "");
    }
    // The lock was released on the way out.
    std::thread other([&] { stream.setFunction(nullptr); });
    other.join();
    time.failCalendar = false;
    stream << "y\n";
    EXPECT_EQ(stream.getContents(), P + "y\r\n");
}

struct FileStreamFixture : ::testing::Test {
    FileStreamFixture() { stream.setTimeSource(time); }
    ScratchDir dir;
    FakeTime time{0, 5, 9, 3, 7};
    FileStream stream;
};

TEST_F(FileStreamFixture, WithoutAFileOutputStaysInMemory) {
    const std::string path = dir.file("component.log");
    stream << "early\n";
    EXPECT_EQ(stream.getFilePath(), "");
    EXPECT_EQ(stream.getContents(), "early\r\n");

    stream.setFile(path.c_str(), false);
    EXPECT_EQ(stream.getFilePath(), path);
    stream.setTimestamp(true);
    stream.printf("%s %d\n", "late", 2);
    EXPECT_EQ(slurp(path), P + "late 2\r\n");
    EXPECT_EQ(stream.getContents(), "early\r\n" + P + "late 2\r\n");
}

TEST_F(FileStreamFixture, BindingAppendsOrTruncates) {
    const std::string path = dir.file("component.log");
    std::ofstream(path, std::ios::binary) << "old\r\n";
    stream.setFile(path.c_str(), false);
    stream << "new\n";
    EXPECT_EQ(slurp(path), "old\r\nnew\r\n");

    stream.setFile(nullptr, true);  // the current file, emptied
    stream << "fresh\n";
    EXPECT_EQ(slurp(path), "fresh\r\n");

    stream.setFile("", false);  // unbound again
    EXPECT_EQ(stream.getFilePath(), "");
    stream << "memory only\n";
    EXPECT_EQ(slurp(path), "fresh\r\n");
}

TEST_F(FileStreamFixture, DeletedLogComesBackWithItsHistory) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not let a file that is open be deleted";
#endif

    const std::string path = dir.file("component.log");
    stream.setTimestamp(true);
    stream << "kept before binding\n";
    stream.setFile(path.c_str(), true);
    stream << "first\n";
    time.set(0, 5, 9, 3, 8);
    stream << "second\n";
    std::filesystem::remove(path);

    time.set(0, 5, 9, 3, 9);
    stream << "third\n";
    const std::string history = P + "kept before binding\r\n" + P + "first\r\n" +
                                "[ Jan 5 09:03:08 ] second\r\n" + "[ Jan 5 09:03:09 ] third\r\n";
    EXPECT_EQ(slurp(path), history);
    EXPECT_EQ(stream.getContents(), history);

    // Writing goes on normally into the recreated file.
    stream << "fourth\n";
    EXPECT_EQ(slurp(path), history + "[ Jan 5 09:03:09 ] fourth\r\n");
}

// A file that cannot be opened is refused with the system's reason.
TEST_F(FileStreamFixture, SetFileInAMissingFolderRaisesSetFileFailure) {
    std::ofstream(dir.file("file"), std::ios::binary) << "a file, not a folder";
    struct Case {
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases = {{dir.str() + "/missing/component.log", "No such file or directory"}};
#if !defined(_WIN32)
    cases.push_back({dir.str() + "/file/component.log", "Not a directory"});
#endif
    for (const Case& c : cases) {
        FileStream stream;
        try {
            stream.setFile(c.path.c_str(), false);
            FAIL() << "no exception";
        } catch (const FileStream::FailedSetFileException& e) {
            const std::string expected = "Failed to open stream\n\tstream at <" + c.path + "> (" + c.reason + ")";
            EXPECT_EQ(std::string(e.what()), expected);
            EXPECT_EQ(e.toString(), expected);  // no location of its own
            EXPECT_EQ(e.getStatus(), 0);
        }
        // Later output finds no file to recreate.
        EXPECT_THROW(stream << "x\n", LogStreamBase::FailedWriteException);
    }
}

TEST_F(FileStreamFixture, FailedRecreationRaisesWriteFailureWithTheOpenText) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not let a file that is open be deleted";
#endif

    const std::filesystem::path folder = dir.path() / "logs";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "component.log").string();
    stream.setFile(path.c_str(), false);
    stream << "one\n";
    std::filesystem::remove_all(folder);
    try {
        stream << "two\n";
        FAIL() << "no exception";
    } catch (const LogStreamBase::FailedWriteException& e) {
        const std::string expected = "Failed to open stream\n\tstream at <" + path + "> (No such file or directory)";
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_EQ(e.toString(), expected);
    }
    EXPECT_EQ(stream.getContents(), "one\r\ntwo\r\n");

    // The lock was released: another thread can use the stream.
    std::thread other([&] { EXPECT_EQ(stream.getFilePath(), path); });
    other.join();
}

// A file that opens but takes no bytes.
class RefusingFile : public FileManager::FileHandler {
public:
    RefusingFile(const char* path, std::int32_t mode) : FileHandler(path, mode) {}
    std::int32_t write(const char*, std::int32_t) override { return 0; }
};

TEST(FileLogStreamTest, UnwritableFileRaisesWriteFailureWithDetail) {
    ScratchDir dir;
    const std::string path = dir.file("component.log");
    FileLogStream<RefusingFile, CommonMutex> stream;
    stream.setFile(path.c_str(), false);
    try {
        stream << "lost\n";
        FAIL() << "no exception";
    } catch (const LogStreamBase::FailedWriteException& e) {
        EXPECT_STREQ(e.what(), "Failed to write to stream\n\tFile no longer exists or is not writable");
        EXPECT_EQ(e.getLocation(), "");
    }
    // An empty text needs no bytes and succeeds.
    EXPECT_EQ(stream.write("", 0), 0);
}

// Keeping going: a text the file does not take stays in memory, the output
// raises nothing, and the first failure is kept for the caller to report.
TEST(FileLogStreamTest, KeepingGoingLosesTheLineToTheFileAndKeepsTheFirstFailure) {
    ScratchDir dir;
    const std::string path = dir.file("component.log");
    FileLogStream<RefusingFile, CommonMutex> stream;
    stream.setFile(path.c_str(), false);
    stream.keepGoingOnWriteFailures(true);
    EXPECT_EQ(stream.getFirstWriteFailure(), "");
    EXPECT_EQ(stream.write("one\n"), 4);
    stream.printf("%s\n", "two");
    EXPECT_EQ(stream.getContents(), "one\r\ntwo\r\n");
    EXPECT_EQ(stream.getFirstWriteFailure(), "Failed to write to stream: File no longer exists or is not writable");

    stream.keepGoingOnWriteFailures(false);
    EXPECT_THROW(stream << "three\n", LogStreamBase::FailedWriteException);
}

// The first failure is kept also when it was raised, and forgotten when the
// stream is bound anew (to its file or to none).
TEST(FileLogStreamTest, TheFirstFailureIsKeptUntilTheStreamIsBoundAgain) {
    ScratchDir dir;
    const std::string path = dir.file("component.log");
    FileLogStream<RefusingFile, CommonMutex> stream;
    stream.setFile(path.c_str(), false);
    EXPECT_THROW(stream << "lost\n", LogStreamBase::FailedWriteException);
    EXPECT_EQ(stream.getFirstWriteFailure(), "Failed to write to stream: File no longer exists or is not writable");
    stream.setFile("", false);
    EXPECT_EQ(stream.getFirstWriteFailure(), "");
    stream << "kept in memory\n";
    EXPECT_EQ(stream.getFirstWriteFailure(), "");
}

// A full disk: the bytes never reach the file, and the line is reported
// lost rather than kept only in memory. (A log is a regular file: the disk
// is the folder quota's.)
TEST(FileLogStreamTest, ALineTheDiskCannotTakeRaisesWriteFailure) {
    ScratchDir dir;
    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", dir.str());
    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "0");
    FileStream stream;
    stream.setFile(dir.file("full.log").c_str(), false);
    // The system's reason, not a guess at one.
    try {
        stream << "lost\n";
        ADD_FAILURE() << "no exception";
    } catch (const LogStreamBase::FailedWriteException& e) {
        EXPECT_STREQ(e.what(), "Failed to write to stream\n\tNo space left on device");
    }
    platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
    platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
}

// A log is bound only to a regular file, opened without waiting and never
// through a link, and appended to as it stands: a named pipe, a device and
// a link are refused at once, with what they are, and what a link leads to
// is left alone.
TEST(FileLogStreamTest, ALogIsOnlyARegularFileNeverReachedThroughALink) {
    ScratchDir dir;
    std::ofstream(dir.file("elsewhere.txt"), std::ios::binary) << "not a log";
    std::ofstream(dir.file("kept.log"), std::ios::binary) << "earlier\r\n";
    struct Case {
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases;
#if defined(_WIN32)
    cases.push_back({"NUL", "not a regular file"});
#else
    ASSERT_EQ(::mkfifo(dir.file("pipe.log").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("elsewhere.txt"), dir.file("link.log"));
    std::filesystem::create_symlink(dir.file("gone.txt"), dir.file("dangling.log"));
    cases.push_back({dir.file("pipe.log"), "not a regular file"});
    cases.push_back({"/dev/null", "not a regular file"});
    cases.push_back({dir.file("link.log"), "a symbolic link, which is not followed"});
    cases.push_back({dir.file("dangling.log"), "a symbolic link, which is not followed"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileStream stream;
        try {
            stream.setFile(c.path.c_str(), false);
            FAIL() << "no exception";
        } catch (const FileStream::FailedSetFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to open stream\n\tstream at <" + c.path + "> (" + c.reason + ")");
        }
    }
    EXPECT_EQ(slurp(dir.file("elsewhere.txt")), "not a log");
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.txt")));

    FileStream stream;
    stream.setFile(dir.file("kept.log").c_str(), false);
    stream << "later\n";
    EXPECT_EQ(slurp(dir.file("kept.log")), "earlier\r\nlater\r\n");
}

#if !defined(_WIN32)
// The log's path given to a named pipe while the stream writes: the next
// line neither waits for a reader nor goes into the pipe.
TEST(FileLogStreamTest, ALogSwappedForANamedPipeHoldsNoWrite) {
    ScratchDir dir;
    const std::string path = dir.file("component.log");
    FileStream stream;
    stream.setFile(path.c_str(), false);
    stream << "before\n";
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::rename(dir.file("pipe"), path);
    stream << "after\n";
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    EXPECT_EQ(stream.getContents(), "before\r\nafter\r\n");
}
#endif

}  // namespace
