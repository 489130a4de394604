#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "scratch_dir.h"

namespace {

TEST(Files, ListsFoldersInWindowsOrder) {
    testsupport::ScratchDir dir;
    for (const char* name : {"b.xml", "QV002.xml", "a_1.xml", "qv001.XML", "Zeta", "_x"}) {
        std::FILE* f = platform::openFile(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::vector<std::string> names;
    for (const auto& e : platform::listDirectory(dir.str())) names.push_back(e.name);
    // Upper-cased order: "_" (5Fh) sorts after letters.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a_1.xml", "b.xml", "qv001.XML", "QV002.xml", "Zeta", "_x"}));
    EXPECT_TRUE(platform::listDirectory(dir.file("missing")).empty());
}

TEST(Files, BackslashPathsWork) {
    testsupport::ScratchDir dir;
    std::string folder = dir.str() + "\\logs";
    EXPECT_TRUE(platform::createDirectory(folder));
    EXPECT_FALSE(platform::createDirectory(folder));
    EXPECT_TRUE(platform::isDirectory(folder));
    std::FILE* f = platform::openFile(folder + "\\x.log", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc\r\n", f);
    std::fclose(f);
    std::string contents;
    ASSERT_TRUE(platform::readWholeFile(folder + "\\x.log", contents));
    EXPECT_EQ(contents, "abc\r\n");
    EXPECT_EQ(platform::fileSize(folder + "\\x.log"), 5);
    EXPECT_TRUE(platform::removeFile(folder + "\\x.log"));
    EXPECT_EQ(platform::fileSize(folder + "\\x.log"), -1);
}

// What a path names, without opening it: a regular file with its 64-bit
// size (a sparse file of more than 4 GiB included), a folder, nothing, a
// device, and on POSIX a named pipe, which is something else (opening it
// would wait for a writer). The kind alone is the same.
TEST(Files, FileFactsTellTheKindAndSizeWithoutOpening) {
    testsupport::ScratchDir dir;
    for (const char* name : {"small.fw", "large.fw"}) {
        std::FILE* f = platform::openFile(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("image", f);
        std::fclose(f);
    }
    // Sparse: nothing of it is written.
    const std::uint64_t large = (std::uint64_t{4} << 30) + 16384;
    std::filesystem::resize_file(dir.file("large.fw"), large);
    std::filesystem::create_directory(dir.file("folder.fw"));
    struct Case {
        std::string path;
        platform::FileKind kind;
        std::uint64_t size;
    };
    std::vector<Case> cases = {
        {dir.str() + "\\small.fw", platform::FileKind::Regular, 5},
        {dir.file("large.fw"), platform::FileKind::Regular, large},
        {dir.file("folder.fw"), platform::FileKind::Directory, 0},
        {dir.file("missing.fw"), platform::FileKind::Missing, 0},
    };
#if defined(_WIN32)
    cases.push_back({"NUL", platform::FileKind::Other, 0});
#else
    cases.push_back({"/dev/null", platform::FileKind::Other, 0});
    ASSERT_EQ(::mkfifo(dir.file("pipe.fw").c_str(), 0600), 0);
    cases.push_back({dir.file("pipe.fw"), platform::FileKind::Other, 0});
#endif
    for (const Case& c : cases) {
        const platform::FileFacts facts = platform::fileFacts(c.path);
        EXPECT_EQ(facts.kind, c.kind) << c.path;
        EXPECT_EQ(facts.size, c.size) << c.path;
        EXPECT_EQ(platform::fileKind(c.path), c.kind) << c.path;
    }
}

// Which file or folder a path names, whatever name reaches it: another
// name of the file (a hard link), a path through "..", backslashes or
// slashes, a link to a folder on its way, and on Windows another letter
// case, all find the same; another file, or one beside it of the same
// text, is another; nothing is the same as anything, nothing as itself.
TEST(Files, OneFileThroughEveryNameThatReachesItIsTheSame) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir.file("pkg"));
    std::filesystem::create_directories(dir.file("logs"));
    for (const char* name : {"pkg/image.fw", "logs/image.fw"}) {
        std::FILE* f = platform::openFile(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("same text", f);
        std::fclose(f);
    }
    const platform::FileFacts image = platform::fileFacts(dir.file("pkg/image.fw"));
    const platform::FileFacts folder = platform::fileFacts(dir.file("pkg"));
    ASSERT_EQ(image.kind, platform::FileKind::Regular);
    ASSERT_EQ(folder.kind, platform::FileKind::Directory);
    struct Case {
        std::string path;
        const platform::FileFacts* same;  // null: the same as neither
    };
    std::vector<Case> cases = {
        {dir.str() + "\\pkg\\image.fw", &image},
        {dir.file("logs/../pkg/image.fw"), &image},
        {dir.file("pkg/./image.fw"), &image},
        {dir.file("logs/..\\pkg"), &folder},
        {dir.file("pkg/"), &folder},
        {dir.file("logs/image.fw"), nullptr},
        {dir.file("logs"), nullptr},
        {dir.file("pkg/missing.fw"), nullptr},
    };
    std::error_code ec;
    std::filesystem::create_hard_link(dir.file("pkg/image.fw"), dir.file("logs/linked.fw"), ec);
    if (!ec) cases.push_back({dir.file("logs/linked.fw"), &image});
    std::filesystem::create_directory_symlink(dir.file("pkg"), dir.file("pkg-link"), ec);
    if (!ec) {
        cases.push_back({dir.file("pkg-link"), &folder});
        cases.push_back({dir.file("pkg-link/image.fw"), &image});
    }
#if defined(_WIN32)
    cases.push_back({dir.file("PKG/Image.FW"), &image});
    cases.push_back({dir.file("Pkg"), &folder});
#endif
    for (const Case& c : cases) {
        const platform::FileFacts facts = platform::fileFacts(c.path);
        EXPECT_EQ(platform::sameFile(facts, image), c.same == &image) << c.path;
        EXPECT_EQ(platform::sameFile(facts, folder), c.same == &folder) << c.path;
    }
    const platform::FileFacts missing = platform::fileFacts(dir.file("missing"));
    EXPECT_FALSE(platform::sameFile(missing, missing));
    // What an open handle holds is the file its path names.
    std::FILE* opened = platform::openFileForReading(dir.file("pkg/image.fw"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(platform::sameFile(platform::openFileFacts(opened), image));
    platform::closeFile(opened);
}

// A file opened for reading never waits: a named pipe without a writer
// opens at once, and its open handle says it is something else, as it does
// for a device. The handle tells the kind and size of the file that was
// opened and reads it, whatever the path names by then. A folder and a
// missing file do not open.
TEST(Files, AnOpenForReadingNeverWaitsAndItsHandleTellsWhatWasOpened) {
    testsupport::ScratchDir dir;
    const std::uint64_t large = (std::uint64_t{4} << 30) + 16384;
    for (const char* name : {"image.fw", "large.fw", "other.fw"}) {
        std::FILE* f = platform::openFile(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(std::string(name) == "other.fw" ? "another image" : "image", f);
        std::fclose(f);
    }
    std::filesystem::resize_file(dir.file("large.fw"), large);  // sparse
    std::filesystem::create_directory(dir.file("folder.fw"));
    struct Case {
        std::string path;
        bool opens;
        platform::FileKind kind;
        std::uint64_t size;
    };
    std::vector<Case> cases = {
        {dir.str() + "\\image.fw", true, platform::FileKind::Regular, 5},
        {dir.file("large.fw"), true, platform::FileKind::Regular, large},
        {dir.file("folder.fw"), false, platform::FileKind::Missing, 0},
        {dir.file("missing.fw"), false, platform::FileKind::Missing, 0},
    };
#if defined(_WIN32)
    cases.push_back({"NUL", true, platform::FileKind::Other, 0});
#else
    ASSERT_EQ(::mkfifo(dir.file("pipe.fw").c_str(), 0600), 0);
    cases.push_back({dir.file("pipe.fw"), true, platform::FileKind::Other, 0});
    cases.push_back({"/dev/null", true, platform::FileKind::Other, 0});
#endif
    for (const Case& c : cases) {
        std::FILE* file = platform::openFileForReading(c.path);
        EXPECT_EQ(file != nullptr, c.opens) << c.path;
        const platform::FileFacts facts = platform::openFileFacts(file);
        EXPECT_EQ(facts.kind, c.kind) << c.path;
        EXPECT_EQ(facts.size, c.size) << c.path;
        if (file) {
            EXPECT_EQ(platform::closeFile(file), 0) << c.path;
        }
    }

    // The path is given to another file while the image is open (where the
    // system lets an open file be replaced): the handle still holds the
    // image that was opened.
    std::FILE* image = platform::openFileForReading(dir.file("image.fw"));
    ASSERT_NE(image, nullptr);
    std::error_code replaced;
    std::filesystem::rename(dir.file("other.fw"), dir.file("image.fw"), replaced);
    const platform::FileFacts facts = platform::openFileFacts(image);
    EXPECT_EQ(facts.kind, platform::FileKind::Regular);
    EXPECT_EQ(facts.size, 5u);
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, image), 5u);
    EXPECT_EQ(std::string(bytes), "image");
    EXPECT_EQ(platform::closeFile(image), 0);
}

// The safe open every file the library reads or writes goes through: only
// a regular file is kept, judged on what was opened; nothing waits; a link
// is gone through only when asked; a log is appended to (a missing one made
// by this open alone) and emptied only when rewritten. A refusal carries the
// system's reason or says what the file is.
TEST(Files, ASafeOpenKeepsOnlyARegularFileAndSaysWhyItRefusesOne) {
    testsupport::ScratchDir dir;
    auto put = [&](const char* name, const std::string& text) {
        std::FILE* f = platform::openFile(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    put("doc.xml", "<doc/>");
    put("log.log", "earlier\n");
    std::filesystem::create_directory(dir.file("folder"));
    using platform::FileLinks;
    using platform::FileUse;
    struct Case {
        std::string path;
        FileUse use;
        FileLinks links;
        std::uint64_t largest;
        int error;             // the system's reason, when it is one
        std::string refusal;   // empty: opened
    };
    std::vector<Case> cases = {
        {dir.file("doc.xml"), FileUse::Read, FileLinks::NotFollowed, 6, 0, ""},
        {dir.file("doc.xml"), FileUse::Read, FileLinks::NotFollowed, 5, 0, "too large: 6 bytes, at most 5 are read"},
        {dir.file("missing.xml"), FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, ENOENT,
         platform::fileErrorText(ENOENT)},
        {dir.file("folder"), FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, EISDIR, platform::fileErrorText(EISDIR)},
        {dir.file("folder"), FileUse::Append, FileLinks::NotFollowed, UINT64_MAX, EISDIR,
         platform::fileErrorText(EISDIR)},
        // A new file only: a name taken is left as it is.
        {dir.file("doc.xml"), FileUse::Create, FileLinks::NotFollowed, UINT64_MAX, EEXIST,
         platform::fileErrorText(EEXIST)},
#if defined(_WIN32)
        {"NUL", FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, 0, "not a regular file"},
        {"NUL", FileUse::Append, FileLinks::NotFollowed, UINT64_MAX, 0, "not a regular file"},
#endif
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("doc.xml"), dir.file("link.xml"));
    std::filesystem::create_symlink("loop.xml", dir.file("loop.xml"));
    const std::vector<Case> more = {
        // A named pipe without a writer, and without a reader.
        {dir.file("pipe"), FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, 0, "not a regular file"},
        {dir.file("pipe"), FileUse::Append, FileLinks::NotFollowed, UINT64_MAX, 0, "not a regular file"},
        {dir.file("pipe"), FileUse::Rewrite, FileLinks::NotFollowed, UINT64_MAX, 0, "not a regular file"},
        {"/dev/null", FileUse::Append, FileLinks::Followed, UINT64_MAX, 0, "not a regular file"},
        {dir.file("link.xml"), FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, 0,
         "a symbolic link, which is not followed"},
        {dir.file("link.xml"), FileUse::Append, FileLinks::NotFollowed, UINT64_MAX, 0,
         "a symbolic link, which is not followed"},
        {dir.file("link.xml"), FileUse::Read, FileLinks::Followed, UINT64_MAX, 0, ""},
        {dir.file("loop.xml"), FileUse::Read, FileLinks::NotFollowed, UINT64_MAX, 0,
         "a symbolic link, which is not followed"},
        {dir.file("loop.xml"), FileUse::Read, FileLinks::Followed, UINT64_MAX, ELOOP, platform::fileErrorText(ELOOP)},
        // Created only where no name stands, whatever stands there: never
        // through a link, even one followed elsewhere.
        {dir.file("folder"), FileUse::Create, FileLinks::Followed, UINT64_MAX, EEXIST, platform::fileErrorText(EEXIST)},
        {dir.file("pipe"), FileUse::Create, FileLinks::Followed, UINT64_MAX, EEXIST, platform::fileErrorText(EEXIST)},
        {dir.file("loop.xml"), FileUse::Create, FileLinks::Followed, UINT64_MAX, EEXIST,
         platform::fileErrorText(EEXIST)},
        {dir.file("dangling.xml"), FileUse::Create, FileLinks::Followed, UINT64_MAX, EEXIST,
         platform::fileErrorText(EEXIST)},
    };
    std::filesystem::create_symlink(dir.file("nowhere.xml"), dir.file("dangling.xml"));
    cases.insert(cases.end(), more.begin(), more.end());
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::OpenedFile opened = platform::openRegularFile(c.path, c.use, c.links, c.largest);
        EXPECT_EQ(opened.refusal, c.refusal);
        EXPECT_EQ(opened.error, c.error);
        EXPECT_EQ(opened.file != nullptr, c.refusal.empty());
        if (opened.file) {
            EXPECT_EQ(opened.size, 6u);
            EXPECT_EQ(platform::closeFile(opened.file), 0);
        }
    }

    // A log is appended to as it stands; a missing one is made; rewriting
    // empties it, once it is known to be a regular file.
    platform::OpenedFile log = platform::openRegularFile(dir.file("log.log"), FileUse::Append, FileLinks::NotFollowed);
    ASSERT_NE(log.file, nullptr);
    EXPECT_EQ(log.size, 8u);
    EXPECT_EQ(platform::writeFile(log.file, "later\n", 6), 6u);
    EXPECT_EQ(platform::closeFile(log.file), 0);
    std::string text;
    ASSERT_TRUE(platform::readWholeFile(dir.file("log.log"), text));
    EXPECT_EQ(text, "earlier\nlater\n");
    platform::OpenedFile made = platform::openRegularFile(dir.file("new.log"), FileUse::Append, FileLinks::NotFollowed);
    ASSERT_NE(made.file, nullptr);
    EXPECT_EQ(made.size, 0u);
    EXPECT_EQ(platform::closeFile(made.file), 0);
    EXPECT_TRUE(platform::isRegularFile(dir.file("new.log")));
    platform::OpenedFile created = platform::openRegularFile(dir.file("own.log"), FileUse::Create, FileLinks::NotFollowed);
    ASSERT_NE(created.file, nullptr);
    EXPECT_EQ(created.size, 0u);
    EXPECT_EQ(platform::writeFile(created.file, "own\n", 4), 4u);
    EXPECT_EQ(platform::closeFile(created.file), 0);
    ASSERT_TRUE(platform::readWholeFile(dir.file("own.log"), text));
    EXPECT_EQ(text, "own\n");
#if !defined(_WIN32)
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.xml")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
#endif
    platform::OpenedFile rewritten =
        platform::openRegularFile(dir.file("log.log"), FileUse::Rewrite, FileLinks::NotFollowed);
    ASSERT_NE(rewritten.file, nullptr);
    EXPECT_EQ(platform::writeFile(rewritten.file, "new\n", 4), 4u);
    EXPECT_EQ(platform::closeFile(rewritten.file), 0);
    ASSERT_TRUE(platform::readWholeFile(dir.file("log.log"), text));
    EXPECT_EQ(text, "new\n");

    // A whole read through one open, refused before a byte is read when
    // larger than asked; the wide form names the same file.
    const platform::FileContents read = platform::readRegularFile(dir.file("doc.xml"), 6, FileLinks::NotFollowed);
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(read.bytes, "<doc/>");
    const platform::FileContents large =
        platform::readRegularFileWide(platform::fromUtf8(dir.file("doc.xml")), 5, FileLinks::NotFollowed);
    EXPECT_TRUE(large.opened);
    EXPECT_EQ(large.refusal, "too large: 6 bytes, at most 5 are read");
    EXPECT_EQ(large.bytes, "");
    const platform::FileContents none =
        platform::readRegularFileWide(platform::fromUtf8(dir.file("missing.xml")), 5, FileLinks::NotFollowed);
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(none.error, ENOENT);
}

// A file of more than one name (a hard link, whose other name may stand
// outside the folder the path names) is read, but never opened for
// writing: appending, rewriting or emptying it would change what the other
// name holds. The refusal says how many names it has.
TEST(Files, AFileOfMoreThanOneNameIsReadButNeverWritten) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.file("outside"));
    const std::string other = dir.file("outside/victim.log");
    {
        std::FILE* f = platform::openFile(other, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("outside\n", f);
        std::fclose(f);
    }
    std::error_code ec;
    std::filesystem::create_hard_link(other, dir.file("two.log"), ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    std::filesystem::create_hard_link(other, dir.file("three.log"));
    using platform::FileLinks;
    using platform::FileUse;
    struct Case {
        const char* name;
        FileUse use;
        FileLinks links;
        std::string refusal;  // empty: opened
    };
    const std::string three = "a hard link (a file of 3 names), which is not written";
    const Case cases[] = {
        {"two.log", FileUse::Read, FileLinks::NotFollowed, ""},
        {"two.log", FileUse::Read, FileLinks::Followed, ""},
        {"two.log", FileUse::Append, FileLinks::NotFollowed, three},
        {"two.log", FileUse::Append, FileLinks::Followed, three},
        {"two.log", FileUse::Rewrite, FileLinks::NotFollowed, three},
        {"three.log", FileUse::Rewrite, FileLinks::Followed, three},
        {"three.log", FileUse::Create, FileLinks::NotFollowed, platform::fileErrorText(EEXIST)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " use " + std::to_string(static_cast<int>(c.use)));
        const platform::OpenedFile opened = platform::openRegularFile(dir.file(c.name), c.use, c.links);
        EXPECT_EQ(opened.refusal, c.refusal);
        EXPECT_EQ(opened.file != nullptr, c.refusal.empty());
        if (opened.file) {
            EXPECT_EQ(opened.size, 8u);
            EXPECT_EQ(platform::closeFile(opened.file), 0);
        }
        std::string text;
        ASSERT_TRUE(platform::readWholeFile(other, text));
        EXPECT_EQ(text, "outside\n");
    }
    // Down to one name, it is a file like any other.
    std::filesystem::remove(dir.file("two.log"));
    std::filesystem::remove(dir.file("three.log"));
    platform::OpenedFile log = platform::openRegularFile(other, FileUse::Append, FileLinks::NotFollowed);
    ASSERT_NE(log.file, nullptr);
    EXPECT_EQ(platform::closeFile(log.file), 0);
}

// A text that is to start a path: on POSIX a backslash would split the
// name it spells into folders, and bytes that are not UTF-8 cannot be
// spelt by the wide paths; on Windows both are what they say.
TEST(Files, AForeignPathTextIsOneThePathsWouldReadOtherwise) {
    EXPECT_EQ(platform::foreignPathTextFault("/var/sys"), "");
#if defined(_WIN32)
    EXPECT_EQ(platform::foreignPathTextFault("C:\\sys"), "");
#else
    EXPECT_EQ(platform::foreignPathTextFault("/tmp/a\\b"), "it holds a \\, which the paths would take for a folder separator");
    EXPECT_EQ(platform::foreignPathTextFault("/tmp/x\xff"), "it is not UTF-8 text");
#endif
}

// Whether a path names a folder, and when it does not, the system's words
// for why.
TEST(Files, AFolderFaultSaysWhyAPathIsNoFolder) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    std::FILE* f = platform::openFile(dir.file("file"), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        std::string path;
        std::string fault;
    };
    std::vector<Case> cases = {
        {dir.file("folder"), ""},
        {dir.file("folder") + "\\", ""},
        {dir.file("missing") + "\\", platform::fileErrorText(ENOENT)},
        {dir.file("missing\\deeper"), platform::fileErrorText(ENOENT)},
        {dir.file("file"), platform::fileErrorText(ENOTDIR)},
    };
#if !defined(_WIN32)
    cases.push_back({dir.file("file") + "\\", platform::fileErrorText(ENOTDIR)});
    std::filesystem::create_symlink(dir.path() / "folder", dir.path() / "link");
    cases.push_back({dir.file("link"), ""});
#endif
    for (const Case& c : cases) EXPECT_EQ(platform::folderFault(c.path), c.fault) << c.path;
}

// A folder's entry is opened by its name exactly as the listing gives it:
// never mapped into a path (on POSIX a "\\" is part of the name), never
// through a link, never waiting; a name that is a path does not open. Each
// refusal tells why.
TEST(Files, AFolderEntryIsOpenedByItsNameAlone) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "pkg");
    std::filesystem::create_directories(dir.path() / "outside");
    const std::filesystem::path package = dir.path() / "pkg";
    for (const auto& [path, text] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {package / "image.fw", "image"}, {dir.path() / "outside" / "image.fw", "bait"}}) {
        std::FILE* f = platform::openFile(path.string(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::filesystem::create_directory(package / "folder.fw");
    struct Case {
        std::string name;
        int error;  // 0: opens
        platform::FileKind kind = platform::FileKind::Missing;
    };
    std::vector<Case> cases = {
        {"image.fw", 0, platform::FileKind::Regular},
        {"missing.fw", ENOENT},
        {"folder.fw", EISDIR},
        {"", EINVAL},
        {".", EINVAL},
        {"..", EINVAL},
        {"../outside/image.fw", EINVAL},
    };
#if defined(_WIN32)
    cases.push_back({"..\\outside\\image.fw", EINVAL});
    cases.push_back({"image.fw:stream", EINVAL});
#else
    // The name as Linux lists it: a file of the folder, not a path.
    std::ofstream(package / "..\\outside\\image.fw", std::ios::binary) << "named";
    cases.push_back({"..\\outside\\image.fw", 0, platform::FileKind::Regular});
    std::filesystem::create_symlink(dir.path() / "outside" / "image.fw", package / "link.fw");
    std::filesystem::create_symlink("loop.fw", package / "loop.fw");
    ASSERT_EQ(::mkfifo((package / "pipe.fw").c_str(), 0600), 0);
    cases.push_back({"link.fw", ELOOP});
    cases.push_back({"loop.fw", ELOOP});
    cases.push_back({"pipe.fw", 0, platform::FileKind::Other});
#endif
    for (const Case& c : cases) {
        errno = 0;
        std::FILE* file = platform::openFolderEntryForReading(package.string(), c.name);
        EXPECT_EQ(file != nullptr, c.error == 0) << c.name;
        if (!file) {
            EXPECT_EQ(errno, c.error) << c.name;
            continue;
        }
        EXPECT_EQ(platform::openFileFacts(file).kind, c.kind) << c.name;
        char bytes[16] = {};
        if (c.kind == platform::FileKind::Regular) {
            EXPECT_GT(std::fread(bytes, 1, sizeof bytes, file), 0u);
            EXPECT_NE(std::string(bytes), "bait") << c.name;
        }
        EXPECT_EQ(platform::closeFile(file), 0) << c.name;
    }
}

// The small disk of the quota variables: the files of the folder share its
// bytes, a write past them keeps what fits and fails as on a full disk;
// files elsewhere, and files opened before the variables were set, are not
// limited.
TEST(Files, AFolderQuotaFillsLikeASmallDisk) {
    testsupport::ScratchDir dir;
    const std::string folder = dir.str() + "\\logs";
    ASSERT_TRUE(platform::createDirectory(folder));
    std::FILE* before = platform::openFile(folder + "\\before.log", "wb");
    ASSERT_NE(before, nullptr);
    platform::setEnv("CORVEX_DISK_QUOTA_FOLDER", folder);
    platform::setEnv("CORVEX_DISK_QUOTA_BYTES", "10");
    std::FILE* first = platform::openFile(folder + "\\first.log", "wb");
    std::FILE* second = platform::openFile(folder + "\\second.log", "ab");
    std::FILE* elsewhere = platform::openFile(dir.file("elsewhere.log"), "wb");
    platform::unsetEnv("CORVEX_DISK_QUOTA_FOLDER");
    platform::unsetEnv("CORVEX_DISK_QUOTA_BYTES");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(elsewhere, nullptr);

    struct Case {
        std::FILE* file;
        const char* text;
        std::size_t written;
    } cases[] = {
        {first, "abcdef", 6}, {second, "ghij", 4}, {second, "k", 0}, {first, "lm", 0},
        {elsewhere, "0123456789ABC", 13},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(platform::writeFile(c.file, c.text, std::strlen(c.text)), c.written) << c.text;
        if (c.written < std::strlen(c.text)) {
            EXPECT_EQ(errno, ENOSPC) << c.text;
        }
        std::fflush(c.file);
    }
    // A write that only partly fits keeps its first bytes.
    EXPECT_EQ(platform::closeFile(second), 0);
    EXPECT_TRUE(platform::removeFile(folder + "\\second.log"));
    EXPECT_EQ(platform::writeFile(first, "nopqrst", 7), 4u);
    for (std::FILE* file : {first, elsewhere}) EXPECT_EQ(platform::closeFile(file), 0);
    std::string contents;
    ASSERT_TRUE(platform::readWholeFile(folder + "\\first.log", contents));
    EXPECT_EQ(contents, "abcdefnopq");
    // The folder is full; before.log, opened without the quota, is not
    // limited.
    EXPECT_EQ(platform::writeFile(before, "0123456789ABC", 13), 13u);
    EXPECT_EQ(platform::closeFile(before), 0);
    EXPECT_EQ(platform::fileSize(folder + "\\before.log"), 13);
}

// What leads from the working folder: a drive is a drive only where paths
// have drives.
TEST(Files, AbsolutePathsAreThoseOfTheSystem) {
#if defined(_WIN32)
    const bool drives = true;
#else
    const bool drives = false;
#endif
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"/srv/sys\\tvksystem\\log", true},
        {"\\tvksystem\\log", true},
        {"\\\\server\\share\\tvksystem", true},
        {"C:\\tvksystem\\log", drives},
        {"c:/tvksystem/log", drives},
        {"C:", false},
        {"C:tvksystem\\log", false},
        {".\\tvksystem\\log", false},
        {"rel\\tvksystem\\log", false},
        {"..", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::isAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(Files, WildcardsIgnoreCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"qv*.xml", "QV123456.XML", true}, {"qv*.xml", "qv.xml", true},     {"qv*.xml", "xqv1.xml", false},
        {"qv*.xml", "qv1.xml.bak", false}, {"install.xml", "Install.XML", true}, {"a?c", "abc", true},
        {"a?c", "ac", false},              {"*", "", true},                    {"*a*b", "xxaYYb", true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::matchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Environment, NamesIgnoreCaseAndExpand) {
    platform::setEnv("CorvexTestVar", "C:");
    EXPECT_EQ(platform::getEnv("corvextestvar").value_or("?"), "C:");
    EXPECT_EQ(platform::expandEnvironmentStrings("%CORVEXTESTVAR%\\tvksystem\\log"), "C:\\tvksystem\\log");
    EXPECT_EQ(platform::expandEnvironmentStrings("%nope_not_set%x%CorvexTestVar%"), "%nope_not_set%xC:");
    EXPECT_EQ(platform::expandEnvironmentStrings("100% sure"), "100% sure");
    platform::unsetEnv("CORVEXTESTVAR");
    EXPECT_FALSE(platform::getEnv("CorvexTestVar").has_value());
}

TEST(Text, WidenAndNarrowAreOneUnitPerByte) {
    std::string bytes = "A\x80\xff";
    std::u16string wide = platform::widen(bytes);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[1], 0x80);
    EXPECT_EQ(platform::narrow(wide), bytes);
    EXPECT_EQ(platform::narrow(u"\u0141"), "\x41");
    EXPECT_EQ(platform::toUtf8(platform::fromUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80")), "h\xc3\xa9llo \xf0\x9f\x98\x80");
}

TEST(Text, EqualsNoCaseFoldsLettersOnly) {
    struct Case {
        std::u16string_view a, b;
        bool equal;
    } wide[] = {
        {u"AddService", u"ADDSERVICE", true}, {u"", u"", true},       {u"Strings", u"String", false},
        {u"\u00c9T\u00c9", u"\u00e9t\u00e9", true},  // Latin-1 letters fold
        {u"\u00d7", u"\u00f7", false},               // the multiplication and division signs are no letters
        {u"[", u"{", false},                         // nor are the characters 20h above [ \ ] ^ _
        {u"\u0141", u"\u0142", false},               // beyond Latin-1 nothing folds
    };
    for (const auto& c : wide) EXPECT_EQ(platform::equalsNoCase(c.a, c.b), c.equal) << platform::toUtf8(c.a);
    EXPECT_TRUE(platform::equalsNoCase(std::string_view("Path"), std::string_view("PATH")));
    EXPECT_FALSE(platform::equalsNoCase(std::string_view("@"), std::string_view("`")));
    // Narrow texts may be UTF-8: a lead byte is no letter.
    EXPECT_FALSE(platform::equalsNoCase(std::string_view("\xc3\xa9"), std::string_view("\xe3\xa9")));
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<int> ran{0};
    platform::Thread t;
    ASSERT_TRUE(t.start([&] { ran = 1; }, true));
    EXPECT_FALSE(t.join(0));
    EXPECT_EQ(ran.load(), 0);
    t.resume();
    EXPECT_TRUE(t.join());
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(t.finished());
}

TEST(Threads, AbandonedThreadKeepsRunningOnItsOwn) {
    platform::RecursiveMutex gate;
    std::atomic<bool> done{false};
    gate.lock();
    {
        platform::Thread t;
        ASSERT_TRUE(t.start([&] {
            gate.lock();
            gate.unlock();
            done = true;
        }));
        t.abandon();
        EXPECT_TRUE(t.abandoned());
    }  // the Thread object goes; the thread does not
    gate.unlock();
    while (!done) platform::sleepMs(0);
    SUCCEED();
}

TEST(Locks, RecursiveMutexReentersAndConditionWaits) {
    platform::RecursiveMutex m;
    platform::ConditionVariable cv;
    bool ready = false;
    m.lock();
    m.lock();
    m.unlock();
    platform::Thread t;
    t.start([&] {
        m.lock();
        ready = true;
        cv.notifyAll();
        m.unlock();
    });
    while (!ready) cv.wait(m);
    m.unlock();
    EXPECT_TRUE(t.join());
}

TEST(Clock, ScaleSpeedsUpSleepsAndTheClock) {
    double before = platform::timeScale();
    platform::setTimeScale(1000.0);
    std::uint64_t start = platform::monotonicMs();
    platform::sleepMs(2000);  // 2 ms of real time
    EXPECT_GE(platform::monotonicMs() - start, 2000u);
    platform::setTimeScale(before);
    platform::LocalTime t = platform::localTime(0);
    EXPECT_GE(t.year, 1969);
}

// A test module's path as the build gives it; under Wine the build's Unix
// paths are on drive Z:.
std::string builtModulePath(std::string path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
        std::replace(path.begin(), path.end(), '/', '\\');
    }
#endif
    return path;
}
std::string keptModulePath() { return builtModulePath(CORVEX_KEPT_MODULE); }
std::string owningModulePath() { return builtModulePath(CORVEX_OWNING_MODULE); }

using OwnFn = void (*)(char*, char);
using ObjectsFn = unsigned (*)();
using KeepFn = void (*)();

// A module asked to stay loaded stays: the unload after it leaves its code
// and data in place, so a thread still running in it is not cut off.
TEST(Modules, AModuleThatKeepsItselfLoadedOutlivesItsUnload) {
    using Count = int (*)();
    using Keep = void (*)();
    auto callCount = [](const platform::DynamicLibrary& module) {
        auto count = reinterpret_cast<Count>(module.symbol("keptModuleCount"));
        return count ? count() : -1;
    };
    {
        platform::DynamicLibrary module(keptModulePath());
        ASSERT_TRUE(module.loaded()) << module.error();
        EXPECT_EQ(callCount(module), 1);
    }
    {
        // Unloaded, the module started afresh.
        platform::DynamicLibrary module(keptModulePath());
        EXPECT_EQ(callCount(module), 1);
        auto keep = reinterpret_cast<Keep>(module.symbol("keptModuleKeepLoaded"));
        ASSERT_NE(keep, nullptr);
        keep();
    }
    platform::DynamicLibrary module(keptModulePath());
    EXPECT_EQ(callCount(module), 2);
}

// What a module owns until its unload goes when its host unloads it, newest
// first, as a program's statics go at its exit, and the module leaves the
// process. A module kept loaded keeps all of it: a thread left running in it
// may use any of it.
TEST(Modules, WhatAModuleOwnsGoesAtItsUnloadNewestFirstUnlessItIsKept) {
    // Written by the module's objects as they go; the kept module's object
    // points into it for the life of the process.
    static char deleted[8] = "";
    {
        platform::DynamicLibrary module(owningModulePath());
        ASSERT_TRUE(module.loaded()) << module.error();
        auto own = reinterpret_cast<OwnFn>(module.symbol("owningModuleOwn"));
        auto objects = reinterpret_cast<ObjectsFn>(module.symbol("owningModuleObjects"));
        ASSERT_NE(own, nullptr);
        ASSERT_NE(objects, nullptr);
        const unsigned before = objects();
        own(deleted, 'a');
        own(deleted, 'b');
        EXPECT_EQ(objects(), before + 2);
        EXPECT_STREQ(deleted, "");
    }
    EXPECT_STREQ(deleted, "ba");
    EXPECT_FALSE(platform::libraryLoaded(owningModulePath()));
    {
        platform::DynamicLibrary module(owningModulePath());
        ASSERT_TRUE(module.loaded()) << module.error();
        auto own = reinterpret_cast<OwnFn>(module.symbol("owningModuleOwn"));
        auto keep = reinterpret_cast<KeepFn>(module.symbol("owningModuleKeepLoaded"));
        ASSERT_NE(own, nullptr);
        ASSERT_NE(keep, nullptr);
        own(deleted, 'c');
        keep();
    }
    EXPECT_STREQ(deleted, "ba");
    EXPECT_TRUE(platform::libraryLoaded(owningModulePath()));
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// A process that exits with the module loaded deletes nothing the module
// owns: the exit handlers have destroyed its other statics by then. (The
// module's object ends the process with status 3 when it is deleted.)
TEST(Modules, AModuleStillLoadedAtTheProcessExitKeepsWhatItOwns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never unloaded.
            auto* module = new platform::DynamicLibrary(owningModulePath());
            auto own = reinterpret_cast<OwnFn>(module->symbol("owningModuleOwn"));
            if (own == nullptr) std::_Exit(2);
            own(nullptr, 'x');
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// The heap in use counts a block from its allocation to its release.
TEST(Process, HeapInUseCountsABlockWhileItIsInUse) {
    constexpr std::size_t kBlock = 4 << 20;
    const std::uint64_t before = platform::heapInUse();
    if (before == 0) GTEST_SKIP() << "the system does not tell the heap in use";
    auto* block = new std::vector<char>(kBlock, 'x');
    const std::uint64_t holding = platform::heapInUse();
    const char last = (*block)[kBlock - 1];
    delete block;
    const std::uint64_t after = platform::heapInUse();
    EXPECT_EQ(last, 'x');
    EXPECT_GE(holding, before + kBlock);
    EXPECT_LT(after, holding - kBlock / 2);
}

}  // namespace
