/*
 * Checks FileHandler, the path helpers, the Directory listing and the printf base class against
 * real files in a scratch folder. A handler gets its path and mode at construction or at open, and
 * the tests compare what its calls return with what is then on disk. Refused opens matter as much
 * as good ones: they must leave the file behind the name untouched and give a reason. Some tests
 * depend on POSIX behaviour and are skipped or compiled out on Windows.
 */
#include "corvex/runtime/file_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "corvex/runtime/directory.h"
#include "full_device.h"
#include "platform/files.h"
#include "scratch_dir.h"

namespace {

using namespace FileManager;
using testsupport::ScratchDir;

// A missing file also reads as an empty string, so a comparison with "" does not prove that the
// file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The stream closes on return, so the bytes are on disk before a
// handler opens the file.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Append wins over write, and read adds the plus sign. Read with write but without append gives
// "w+b", which empties the file. The binary and truncate bits change nothing, and without read,
// write or append there is no open text.
TEST(FileHandlerTest, OpenTextFollowsTheModeBitsAndIsAlwaysBinary) {
    struct Case {
        std::int32_t mode;
        const char* text;
    } cases[] = {
        {ModeRead | ModeAppend, "a+b"},
        {ModeRead | ModeWrite | ModeAppend, "a+b"},
        {ModeAppend, "ab"},
        {ModeWrite | ModeAppend, "ab"},
        {ModeRead | ModeWrite, "w+b"},
        {ModeRead, "rb"},
        {ModeRead | ModeBinary, "rb"},
        {ModeWrite, "wb"},
        {ModeWrite | ModeTruncate, "wb"},
        {0, ""},
        {ModeBinary | ModeTruncate, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FileHandler::openText(c.mode), c.text) << c.mode;
}

TEST(FileHandlerTest, ReadWriteModeEmptiesAndAppendModeKeeps) {
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    put(path, "old contents");

    FileHandler rw(path.c_str(), ModeRead | ModeWrite);
    // A null path and mode -1 mean the values given to the constructor.
    ASSERT_TRUE(rw.open(nullptr, -1));
    // The old contents are gone as soon as the file is open, before the first write.
    EXPECT_EQ(rw.size(), 0);
    EXPECT_EQ(rw.write("one\n"), 4);
    rw.close();
    EXPECT_EQ(slurp(path), "one\n");

    FileHandler ra(nullptr, ModeRead);
    // Values passed to open replace those of the constructor, which here had no path and a
    // read-only mode.
    ASSERT_TRUE(ra.open(path.c_str(), ModeRead | ModeAppend));
    EXPECT_EQ(ra.getPath(), path);
    EXPECT_EQ(ra.write("two\r\n", 5), 5);
    EXPECT_TRUE(ra.isReadable());
    EXPECT_TRUE(ra.isWritable());
    ra.close();
    // Bytes go through untranslated: no carriage returns added or dropped.
    EXPECT_EQ(slurp(path), "one\ntwo\r\n");

    FileHandler r(path.c_str(), ModeRead | ModeBinary);
    ASSERT_TRUE(r.open(nullptr, -1));
    EXPECT_EQ(r.readAll(), "one\ntwo\r\n");
    EXPECT_FALSE(r.isWritable());
}

// open and reopen are safe opens, in every mode: a symbolic link at the
// name is not gone through, a named pipe or a folder is refused at once,
// and a file of another name (a hard link) is read but never written. What
// stands behind the name stays as it was, and the refusal says why.
TEST(FileHandlerTest, OpenAndReopenRefuseWhatIsNoFileOfTheirOwn) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("outside"));
    const std::string victim = dir.file("outside/victim.log");
    put(victim, "outside\n");
    struct Form {
        const char* name;
        std::function<bool(const std::string&)> make;  // false: not on this system
        std::string readRefusal;                        // empty: a read opens it
        std::string writeRefusal;
    };
    const std::string hardLink = "a hard link (a file of 2 names), which is not written";
    const std::vector<Form> forms = {
        {"folder", [](const std::string& path) { return std::filesystem::create_directory(path); },
         platform::fileErrorText(EISDIR), platform::fileErrorText(EISDIR)},
        {"hard link", [&](const std::string& path) {
             // The error_code form does not throw, so a file system without hard links is reported
             // by name and the loop goes on to the next form.
             std::error_code ec;
             std::filesystem::create_hard_link(victim, path, ec);
             return !ec;
         }, "", hardLink},
#if !defined(_WIN32)
        {"symbolic link", [&](const std::string& path) {
             std::filesystem::create_symlink(victim, path);
             return true;
         }, "a symbolic link, which is not followed", "a symbolic link, which is not followed"},
        // Held open at both ends here, so that a plain open would not wait.
        {"named pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
         "not a regular file", "not a regular file"},
#endif
    };
    const std::int32_t modes[] = {ModeRead, ModeAppend, ModeRead | ModeAppend, ModeWrite, ModeRead | ModeWrite,
                                  ModeWrite | ModeTruncate};
    int formNumber = 0;
    for (const Form& form : forms) {
        // Each form gets a fresh name, form1, form2 and so on, as what the earlier ones made stays
        // in the folder.
        const std::string path = dir.file("form" + std::to_string(++formNumber));
        if (!form.make(path)) {
            ADD_FAILURE() << form.name << " cannot be made here";
            continue;
        }
#if !defined(_WIN32)
        const int heldOpen = std::filesystem::is_fifo(path) ? ::open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
#endif
        for (const std::int32_t mode : modes) {
            SCOPED_TRACE(std::string(form.name) + ", mode " + std::to_string(mode));
            // Append counts as writing, so read with append is expected to give the write refusal.
            const std::string& refusal = (mode & (ModeWrite | ModeAppend)) ? form.writeRefusal : form.readRefusal;
            FileHandler file(path.c_str(), mode);
            EXPECT_EQ(file.open(nullptr, -1), refusal.empty());
            EXPECT_EQ(file.getLastErrorText(), refusal);
            // Taken again after the file it had was closed: the same.
            file.close();
            // Here reopen starts from a closed handler, so it must make the same checks by name as
            // open does.
            EXPECT_EQ(file.reopen(mode), refusal.empty());
            EXPECT_EQ(file.getLastErrorText(), refusal);
            if (file.isOpen()) {
                // Reached only for the hard link in plain read mode, the one case with an empty
                // refusal.
                EXPECT_EQ(file.readAll(), "outside\n");
            }
            file.close();
            // Checked after each mode, so a truncating open that went through the name would show
            // up at once.
            EXPECT_EQ(slurp(victim), "outside\n");
        }
#if !defined(_WIN32)
        if (heldOpen >= 0) ::close(heldOpen);
#endif
    }
    // One that was a file of its own when it was opened, replaced by a link
    // before it is opened again.
#if !defined(_WIN32)
    const std::string log = dir.file("log.txt");
    FileHandler file(log.c_str(), ModeAppend);
    ASSERT_TRUE(file.open(nullptr, -1));
    EXPECT_EQ(file.write("own\n"), 4);
    // The handler still has the old file open while its name is given to a link. Only reopen looks
    // at the name again.
    std::filesystem::remove(log);
    std::filesystem::create_symlink(victim, log);
    EXPECT_FALSE(file.reopen(ModeAppend));
    EXPECT_EQ(file.getLastErrorText(), "a symbolic link, which is not followed");
    // The refused reopen does not fall back to the old file: the handler stays closed and the
    // write fails.
    EXPECT_EQ(file.write("lost\n"), -1);
    EXPECT_EQ(slurp(victim), "outside\n");
#endif
}

TEST(FileHandlerTest, OpenOnAnOpenFileFailsAndLeavesItAsItWas) {
    ScratchDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    FileHandler f(a.c_str(), ModeWrite);
    ASSERT_TRUE(f.open(nullptr, -1));
    EXPECT_FALSE(f.open(b.c_str(), ModeWrite));
    // A refused open changes neither path nor mode, so the write below still goes to the first
    // file.
    EXPECT_EQ(f.getPath(), a);
    EXPECT_EQ(f.getMode(), ModeWrite);
    EXPECT_EQ(f.write("x"), 1);
    EXPECT_FALSE(std::filesystem::exists(b));
    // The handler is still open here, so the byte was flushed by the write itself.
    EXPECT_EQ(slurp(a), "x");
}

TEST(FileHandlerTest, FailedOpens) {
    ScratchDir dir;
    // Mode 0 has no open text, so nothing is opened.
    FileHandler none(dir.file("x").c_str(), 0);
    EXPECT_FALSE(none.open(nullptr, -1));
    FileHandler missing(dir.file("missing.txt").c_str(), ModeRead);
    EXPECT_FALSE(missing.open(nullptr, -1));
    EXPECT_FALSE(missing.isOpen());
    // Write mode creates a file but not the folders above it.
    FileHandler badFolder((dir.str() + "/no/such/file").c_str(), ModeWrite);
    EXPECT_FALSE(badFolder.open(nullptr, -1));
}

TEST(FileHandlerTest, ADeletedFileCountsAsClosed) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not let a file that is open be deleted";
#endif

    ScratchDir dir;
    const std::string path = dir.file("log.txt");
    FileHandler f(path.c_str(), ModeAppend);
    ASSERT_TRUE(f.open(nullptr, -1));
    EXPECT_TRUE(f.isOpen());
    std::filesystem::remove(path);
    // On POSIX the descriptor outlives the deleted name, so isOpen has to check that the file is
    // still there. Otherwise a log would go on writing to a file nobody can find.
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.write("lost"), -1);
    EXPECT_EQ(f.write("lost", 4), -1);
    EXPECT_EQ(f.tell(), -1);
    EXPECT_EQ(f.size(), -1);
    // Returns false because the file already counts as closed, the same answer as for a handler
    // that was never opened.
    EXPECT_FALSE(f.close());
    // The handler opens again afterwards and creates the file anew.
    ASSERT_TRUE(f.open(nullptr, ModeWrite | ModeTruncate));
    EXPECT_EQ(f.write("back"), 4);
    EXPECT_EQ(slurp(path), "back");
}

// A handler without a file answers with -1, false, null or empty text and throws nothing.
TEST(FileHandlerTest, NotOpenOperations) {
    FileHandler f;
    char buffer[4];
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.write("x"), -1);
    EXPECT_EQ(f.write(nullptr), -1);
    EXPECT_EQ(f.read(buffer, 4), -1);
    EXPECT_EQ(f.readAll(), "");
    EXPECT_EQ(f.tell(), -1);
    EXPECT_EQ(f.seek(0, 1), -1);
    EXPECT_EQ(f.size(), -1);
    EXPECT_FALSE(f.close());
    EXPECT_EQ(f.getHandle(), nullptr);
    EXPECT_FALSE(f.exists());
}

TEST(FileHandlerTest, SeekTellReadAndSize) {
    ScratchDir dir;
    const std::string path = dir.file("ten.bin");
    put(path, "0123456789");
    FileHandler f(path.c_str(), ModeRead);
    ASSERT_TRUE(f.open(nullptr, -1));
    EXPECT_EQ(f.size(), 10);

    char buffer[16] = {};
    EXPECT_EQ(f.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.size(), 10);  // the position survives the size query
    EXPECT_EQ(f.readAll(), "456789");
    EXPECT_EQ(f.readAll(), "");

    // The second argument is not numbered as in fseek: 1 counts from the start, 0 from the current
    // position, 2 from the end. So 2 from the start, then 3 further on, gives 5.
    EXPECT_EQ(f.seek(2, 1), 0);
    EXPECT_EQ(f.tell(), 2);
    EXPECT_EQ(f.seek(3, 0), 0);
    EXPECT_EQ(f.tell(), 5);
    EXPECT_EQ(f.seek(0, 2), 0);
    EXPECT_EQ(f.tell(), 10);
    // The end itself is a valid position. An unknown origin or a position before the start gives
    // -1.
    EXPECT_EQ(f.seek(10, 1), 0);
    EXPECT_EQ(f.tell(), 10);
    EXPECT_EQ(f.seek(1, 3), -1);
    EXPECT_EQ(f.seek(-1, 1), -1);
    f.rewind();
    EXPECT_EQ(f.tell(), 0);
    // Asking for more than is left is no error: 16 wanted, 10 returned.
    EXPECT_EQ(f.read(buffer, 16), 10);
}

TEST(FileHandlerTest, PositionsAndSizesBeyondFourGiBAndTooLargeAWholeRead) {
    ScratchDir dir;
    const std::string path = dir.file("big.bin");
    // Past the range of 32 bits, so a position or size cut to 32 bits would show up as 0 or 838.
    const std::int64_t fourGiB = std::int64_t{1} << 32;
    put(path, "");
    std::error_code failed;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(fourGiB + 838), failed);  // sparse
    if (failed) GTEST_SKIP() << "no 4 GiB file here: " << failed.message();

    FileHandler f(path.c_str(), ModeRead);
    ASSERT_TRUE(f.open(nullptr, -1));
    EXPECT_EQ(f.size(), fourGiB + 838);
    try {
        f.readAll();
        FAIL() << "a whole read of 4 GiB was taken";
    } catch (const FileInterface::FileTooLargeException& e) {
        EXPECT_EQ(std::string(e.what()), "File too large to read\n\t" + path + " holds " +
                                             std::to_string(fourGiB + 838) +
                                             " bytes to read; at most 2147483647 are read whole");
    }
    // The size is checked before anything is read, so the refusal leaves the position at the
    // start.
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.seek(fourGiB, 1), 0);
    EXPECT_EQ(f.tell(), fourGiB);
    // The limit applies to the bytes left from the position, not to the whole file. From 4 GiB on
    // only 838 remain, and they are zeros because resizing filled the file.
    EXPECT_EQ(f.readAll(), std::string(838, '\0'));
}

// A write the system refuses: a regular file while the process may write
// no byte into files (its file size limit is 0). A device that takes no
// data is no file to open at all.
TEST(FileHandlerTest, AWriteThatCannotBeFlushedFails) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit here";
#else
    const std::string full = testsupport::fullDevice();
    if (!full.empty()) {
        FileHandler device(full.c_str(), ModeWrite);
        EXPECT_FALSE(device.open(nullptr, -1));
        EXPECT_EQ(device.getLastErrorText(), "not a regular file");
    }
    ScratchDir dir;
    const std::string path = dir.file("limited.log");
    FileHandler f(path.c_str(), ModeWrite);
    ASSERT_TRUE(f.open(nullptr, -1));
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit none = limit;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again.
    none.rlim_cur = 0;
    // Past the limit the system raises SIGXFSZ, which would end the process.
    const auto oversize = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    // The results are kept and compared only after the limit is restored, because test output sent
    // to a file would fall under the limit too.
    const std::int32_t block = f.write("abc", 3);
    const std::int32_t text = f.write("abc");
    const std::int32_t printed = f.printf("%d", 42);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oversize);
    // The three calls report the same failure differently: the block write and printf give -1, the
    // text write gives 0 bytes written.
    EXPECT_EQ(block, -1);
    EXPECT_EQ(text, 0);
    EXPECT_EQ(printed, -1);
    // Nothing is left buffered to fail again at the close.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(slurp(path), "");
#endif
}

TEST(FileHandlerTest, NullReadBufferRaisesWithThePath) {
    ScratchDir dir;
    const std::string path = dir.file("a.bin");
    put(path, "abc");
    FileHandler f(path.c_str(), ModeRead);
    try {
        // The handler was never opened, so the null buffer is checked before the open state; with
        // a real buffer a closed handler returns -1.
        f.read(nullptr, 1);
        FAIL() << "no exception";
    } catch (const Corvex::IOBase::InvalidNullBufferException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read/write from/to a NULL buffer\n\tWhen reading from " + path);
    }
}

TEST(FileHandlerTest, PrintfFormatsLongMessagesWhole) {
    ScratchDir dir;
    const std::string path = dir.file("p.txt");
    FileHandler f(path.c_str(), ModeWrite);
    ASSERT_TRUE(f.open(nullptr, -1));
    const std::string big(5000, 'x');
    // Two angle brackets, 5000 letters and two digits make 5004, so a long message is neither cut
    // nor miscounted.
    EXPECT_EQ(f.printf("<%s>%d", big.c_str(), 42), 5004);
    EXPECT_EQ(f.printf("%s", ""), 0);
    EXPECT_EQ(f.printf(nullptr), -1);
    f.close();
    EXPECT_EQ(slurp(path), "<" + big + ">42");
}

// A printf-style sink that implements only the text write.
class TextSink : public Corvex::PrintInterface {
public:
    using PrintInterface::write;
    std::int32_t write(const char* text) override {
        received += text;
        return static_cast<std::int32_t>(std::string(text).size());
    }
    std::string received;
};

TEST(PrintInterfaceTest, BufferWriteStopsAtZeroByteAndPrintfDoublesTheBuffer) {
    TextSink sink;
    // A null block or a negative size returns 0 and passes nothing on, as the text received
    // further down shows.
    EXPECT_EQ(sink.write(nullptr, 3), 0);
    EXPECT_EQ(sink.write("abc", -1), 0);
    // The block write of the base class ends up in the text write, which cannot carry a zero byte.
    // Of the 5 bytes only the 2 before it arrive.
    EXPECT_EQ(sink.write("ab\0cd", 5), 2);
    EXPECT_EQ(sink.received, "ab");
    sink.received.clear();
    // With the last letter the text has 2048 characters and needs 2049 bytes with its ending zero,
    // one more than a buffer of 2048 holds.
    const std::string big(2047, 'y');
    EXPECT_EQ(sink.printf("%s%c", big.c_str(), 'z'), 2048);
    EXPECT_EQ(sink.received, big + "z");
}

TEST(FileManagerPathsTest, FileExistsAndDeleteFile) {
    ScratchDir dir;
    const std::string path = dir.file("e.txt");
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(fileExists(dir.str()));  // a folder is not a file
    put(path, "1");
    EXPECT_TRUE(fileExists(path));
    // A path with backslashes is accepted on every system, not only on Windows.
    EXPECT_TRUE(fileExists(toNativePath(path)));
    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(deleteFile(path));
}

#if !defined(_WIN32)
// Whether a file is there is looked up, never opened: a named pipe there
// is a file that exists, told at once rather than after a writer came.
TEST(FileManagerPathsTest, FileExistsLooksWithoutOpening) {
    ScratchDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(fileExists(pipe));
    // The lookup follows the link to its target, so a link to nothing counts as no file.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    EXPECT_FALSE(fileExists(dir.file("dangling")));
}
#endif

// The separator is a backslash on all systems. A null or empty part keeps its place, so "a", null,
// "c" gives two backslashes in a row. With no parts, or a negative count, the result is a single
// backslash.
TEST(FileManagerPathsTest, JoinPath) {
    EXPECT_EQ(joinPath(3, "C:", "dir", "file.txt"), "C:\\dir\\file.txt");
    EXPECT_EQ(joinPath(3, "a", static_cast<const char*>(nullptr), "c"), "a\\\\c");
    EXPECT_EQ(joinPath(2, "", "b"), "\\b");
    EXPECT_EQ(joinPath(1, "only"), "only");
    EXPECT_EQ(joinPath(0), "\\");
    EXPECT_EQ(joinPath(-1), "\\");
}

// Both slashes end a folder name. The suffix is removed once and only if it matches, so
// "a.xml.xml" becomes "a.xml" and ".bin" leaves "QV123.xml" whole. A path ending in a separator
// has an empty base name.
TEST(FileManagerPathsTest, BaseNameAndNativePath) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* base;
    } cases[] = {
        {"C:\\dir\\QV123.xml", ".xml", "QV123"},
        {"C:/dir/QV123.xml", ".xml", "QV123"},
        {"C:\\dir\\QV123.xml", "", "QV123.xml"},
        {"C:\\dir\\a.xml.xml", ".xml", "a.xml"},
        {"C:\\dir\\QV123.xml", ".bin", "QV123.xml"},
        {"C:\\dir\\", "", ""},
        {"", ".xml", ""},
        {"plain", "", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(baseName(c.path, c.suffix), c.base) << c.path;
    EXPECT_EQ(toNativePath("a/b\\c/"), "a\\b\\c\\");
}

TEST(DirectoryTest, MissingFolderListsNothing) {
    ScratchDir dir;
    Directory d((dir.str() + "/missing").c_str());
    std::string name = "x";
    EXPECT_FALSE(d.next(name));
    // The old "x" is cleared when there is no entry, so a caller cannot mistake it for a name.
    EXPECT_EQ(name, "");
}

TEST(DirectoryTest, ListsDotEntriesFirstThenNamesByUpperCase) {
    ScratchDir dir;
    put(dir.file("b.xml"), "");
    put(dir.file("QV2.xml"), "");
    put(dir.file("a_1.xml"), "");
    put(dir.file("A.xml"), "");
    std::filesystem::create_directory(dir.path() / "sub");

    // "/" and "\" separators name the same folder.
    Directory d(toNativePath(dir.str()).c_str());
    std::vector<std::string> names;
    std::string name;
    while (d.next(name)) names.push_back(name);
    // Upper-cased, "_" (5Fh) sorts after the letters and "." (2Eh) before them.
    const std::vector<std::string> expected = {".", "..", "A.xml", "a_1.xml", "b.xml", "QV2.xml", "sub"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(d.next(name));
    EXPECT_EQ(name, "");

    // After the end of the list rewind starts again from the first entry, while close ends the
    // listing but keeps the path.
    d.rewind();
    ASSERT_TRUE(d.next(name));
    EXPECT_EQ(name, ".");
    d.close();
    EXPECT_FALSE(d.next(name));
    EXPECT_EQ(d.getPath(), toNativePath(dir.str()));
}

}  // namespace
