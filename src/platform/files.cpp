/*
 * Opens, reads, writes and lists files on top of the C streams and std::filesystem. The
 * regular-file openers share one path: an open that does not wait, then judgedOpen, which decides
 * from the open handle whether to keep it, then readOpened where the bytes are wanted. Streams
 * that fall under the disk quota are recorded in one map guarded by one mutex: noteOpenedFile
 * fills it, writeFile consults it and closeFile clears it, so a stream opened here is closed with
 * closeFile, not fclose. The filesystem queries take an error_code, so their failures come back as
 * false, -1, an empty result or words.
 */
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/environment.h"
#include "platform/module_objects.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

fs::path toPath(std::string_view path) { return fs::path(nativePath(path)); }

// Folds ASCII letters only, whatever the locale; the bytes of multi-byte characters pass through
// unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows lists "." and ".." first, then orders names by their upper-cased form.
bool listedBefore(const DirectoryEntry& a, const DirectoryEntry& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    int ra = rank(a.name), rb = rank(b.name);
    if (ra != rb) return ra < rb;
    std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is
        // signed.
        unsigned char ca = static_cast<unsigned char>(upper(a.name[i]));
        unsigned char cb = static_cast<unsigned char>(upper(b.name[i]));
        if (ca != cb) return ca < cb;
    }
    // Here one name begins with the other, case aside, and the shorter goes first. Names of equal
    // length differ in case at most, and byte order puts "A" before "a", so distinct names never
    // tie in the sort.
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

// A path made comparable with another: absolute, normal, without a final
// separator, and on Windows in upper case.
std::string comparablePath(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    // The normal form is worked out on the text alone: "/a/b/../c/" ends up as "/a/c" after the
    // loop below, while symbolic links are not resolved. The loop leaves a lone "/" as it is.
    std::string text = full.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
#if defined(_WIN32)
    for (char& c : text) c = upper(c);
#endif
    return text;
}

// The files opened in the quota folder: the folder and its size limit.
struct QuotaFile {
    fs::path folder;
    std::uint64_t bytes = 0;
};

// Kept through the process exit: files are closed at unload, after the
// statics are gone. Freed when the module unloads (platform::untilUnload).
std::mutex& quotaMutex() {
    static auto& mutex = platform::untilUnload(new std::mutex());
    return mutex;
}

// Keyed by the stream's address; quotaMutex must be held for as long as the map or an iterator
// into it is used.
std::map<std::FILE*, QuotaFile>& quotaFiles() {
    static auto& files = platform::untilUnload(new std::map<std::FILE*, QuotaFile>());
    return files;
}

// The quota of the folder path lies in; none without the variables or
// when it lies elsewhere.
bool quotaOf(std::string_view path, QuotaFile& quota) {
    const std::optional<std::string> folder = getEnv("CORVEX_DISK_QUOTA_FOLDER");
    const std::optional<std::string> bytes = getEnv("CORVEX_DISK_QUOTA_BYTES");
    // A variable set to nothing counts as unset.
    if (!folder || folder->empty() || !bytes || bytes->empty()) return false;
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(bytes->c_str(), &end, 10);
    // Text after the digits switches the quota off: "100" is a limit, "100k" is none.
    if (*end != '\0') return false;
    const fs::path parent = toPath(path).parent_path();
    // A bare name such as "x.log" has an empty parent, which stands for the working folder. Only
    // the direct parent is compared, so a file in a subfolder does not match.
    if (comparablePath(parent.empty() ? fs::path(".") : parent) != comparablePath(toPath(*folder))) return false;
    quota.folder = toPath(*folder);
    quota.bytes = limit;
    return true;
}

// Atomic, because a test may change the hook while other threads are opening files.
std::atomic<PathLookHook>& pathLookHook() {
    static std::atomic<PathLookHook> hook{nullptr};
    return hook;
}

const char kNotRegular[] = "not a regular file";

// Lets a unique_ptr close its stream through closeFile, so that an early return also drops the
// stream's quota entry.
struct ClosedFile {
    void operator()(std::FILE* file) const {
        if (file) closeFile(file);
    }
};

// What the path names now, for the words of a refusal only.
bool isSymbolicLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool isSpecialFile(const fs::path& path) {
    std::error_code ec;
    // Follows links, so a link to a pipe or a socket counts as special too.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// The open made by open (an openWithoutWaiting), judged: only a regular
// file of at most largest bytes is kept. where names the path for the
// words of a refusal.
template <class Open>
OpenedFile judgedOpen(Open open, FileUse use, FileLinks links, std::uint64_t largest, const fs::path& where) {
    OpenedFile opened;
    int error = 0;
    // Owns the handle while it is judged: each refusal below closes it simply by returning.
    std::unique_ptr<std::FILE, ClosedFile> file(open(error));
    if (!file) {
        // ELOOP can also come from links that loop among the folders on the way, so the path's
        // last component is looked at before it gets the blame. The error stays 0, which marks a
        // refusal of the opener's own.
        if (error == ELOOP && links == FileLinks::NotFollowed && isSymbolicLink(where)) {
            opened.refusal = "a symbolic link, which is not followed";
        } else if (error == ENXIO && isSpecialFile(where)) {
            // A named pipe opened for writing without a reader, a socket.
            opened.refusal = kNotRegular;
        } else {
            // The refusal gets words even when the open gave no error number, because callers such
            // as readWholeFile recognise a failure by a refusal that is not empty.
            opened.error = error;
            opened.refusal = error != 0 ? fileErrorText(error) : std::string("cannot be opened");
        }
        return opened;
    }
    const FileFacts facts = openFileFacts(file.get());
    if (facts.kind == FileKind::Directory) {
        opened.error = EISDIR;
        opened.refusal = fileErrorText(EISDIR);
        return opened;
    }
    if (facts.kind != FileKind::Regular) {
        opened.refusal = kNotRegular;
        return opened;
    }
    // Set before the checks that follow, so that a caller can tell a regular file refused for its
    // links or size from something that is no regular file.
    opened.regular = true;
    // Written through another name, the bytes would land wherever that
    // name stands: outside the folder this path names, say.
    if (usedForWriting(use) && facts.links > 1) {
        opened.refusal = "a hard link (a file of " + std::to_string(facts.links) + " names), which is not written";
        return opened;
    }
    // A file of exactly largest bytes passes. The limit does not apply to a rewrite, whose old
    // bytes are about to go, but it does apply to an append.
    if (!usedForRewriting(use) && facts.size > largest) {
        opened.refusal = "too large: " + std::to_string(facts.size) + " bytes, at most " + std::to_string(largest) +
                         " are read";
        return opened;
    }
    // Emptying comes after the other checks, so a file refused by one of them keeps its contents.
    if (usedForRewriting(use) && facts.size != 0 && !emptyOpenFile(file.get())) {
        // Copied at once, since the calls that follow, closing the file among them, may change
        // errno.
        opened.error = errno;
        opened.refusal = fileErrorText(opened.error);
        return opened;
    }
    // facts.size was taken before the file was emptied, so it no longer holds for a rewrite.
    opened.size = usedForRewriting(use) ? 0 : facts.size;
    // From here the caller owns the stream and must close it with closeFile.
    opened.file = file.release();
    return opened;
}

// Takes over the stream in opened and closes it before returning, whether or not the read
// succeeds. A refused open passes its error and words on unchanged.
FileContents readOpened(OpenedFile opened) {
    FileContents contents;
    contents.error = opened.error;
    contents.refusal = opened.refusal;
    contents.opened = opened.regular;
    if (!opened.file) return contents;
    std::unique_ptr<std::FILE, ClosedFile> file(opened.file);
    // Sized from the open: bytes added to the file since then are not read.
    contents.bytes.resize(static_cast<std::size_t>(opened.size));
    // Cleared so that a number found after a failed read belongs to that read.
    errno = 0;
    const std::size_t got =
        contents.bytes.empty() ? 0 : std::fread(contents.bytes.data(), 1, contents.bytes.size(), file.get());
    if (got != contents.bytes.size()) {
        // A short read without a stream error means that the file ended early. If 100 of 120 bytes
        // came, the refusal says so and error stays 0.
        if (std::ferror(file.get()) && errno != 0) {
            contents.error = errno;
            contents.refusal = fileErrorText(errno);
        } else {
            contents.refusal =
                "cut short: " + std::to_string(got) + " of " + std::to_string(opened.size) + " bytes read";
        }
        // A partial read is not handed out: bytes is empty whenever refusal is set.
        contents.bytes.clear();
    }
    return contents;
}

fs::path toPathWide(std::u16string_view path) {
#if defined(_WIN32)
    return fs::path(std::wstring(path.begin(), path.end()));
#else
    return toPath(toUtf8(path));
#endif
}

}  // namespace

const char* streamModeOf(FileUse use) {
    // Rewrite and Create share "wb" after the switch. Without a default label, a compiler can warn
    // when a new FileUse has no case here.
    switch (use) {
    case FileUse::Read: return "rb";
    case FileUse::Append: return "ab";
    case FileUse::ReadAppend: return "a+b";
    case FileUse::ReadRewrite: return "w+b";
    case FileUse::Rewrite:
    case FileUse::Create: break;
    }
    return "wb";
}

bool usedForWriting(FileUse use) { return use != FileUse::Read; }

// Create is left out because its file is new and holds nothing to empty.
bool usedForRewriting(FileUse use) { return use == FileUse::Rewrite || use == FileUse::ReadRewrite; }

std::FILE* openFileForReading(std::string_view path) {
    int error = 0;
    std::FILE* file = openWithoutWaiting(path, FileUse::Read, true, error);
    // Hands the opener's error number on through errno, where a caller that gets nullptr looks for
    // it.
    if (!file) errno = error;
    return file;
}

OpenedFile openRegularFile(std::string_view path, FileUse use, FileLinks links, std::uint64_t largest) {
    // The open is passed as a callable so that narrow and wide paths go through the same
    // judgement; toPath(path) serves only the wording of a refusal.
    return judgedOpen([&](int& error) { return openWithoutWaiting(path, use, links == FileLinks::Followed, error); },
                      use, links, largest, toPath(path));
}

OpenedFile openRegularFileWide(std::u16string_view path, FileUse use, FileLinks links, std::uint64_t largest) {
    return judgedOpen(
        [&](int& error) { return openWithoutWaitingWide(path, use, links == FileLinks::Followed, error); }, use, links,
        largest, toPathWide(path));
}

FileContents readRegularFile(std::string_view path, std::uint64_t largest, FileLinks links) {
    return readOpened(openRegularFile(path, FileUse::Read, links, largest));
}

FileContents readRegularFileWide(std::u16string_view path, std::uint64_t largest, FileLinks links) {
    return readOpened(openRegularFileWide(path, FileUse::Read, links, largest));
}

std::string foreignPathTextFault(std::string_view text) {
#if defined(_WIN32)
    (void)text;
    return {};
#else
    if (text.find('\\') != std::string_view::npos) {
        return "it holds a \\, which the paths would take for a folder separator";
    }
    if (!isValidUtf8(text)) return "it is not UTF-8 text";
    return {};
#endif
}

void setPathLookHookForTesting(PathLookHook hook) { pathLookHook().store(hook); }

void notePathLook(std::string_view path) {
    // The hook is loaded once, so that setting it to nullptr in between cannot lead to a call
    // through a null pointer.
    if (const PathLookHook hook = pathLookHook().load()) hook(path);
}

std::string nativePath(std::string_view path) {
    std::string out(path);
#if !defined(_WIN32)
    std::replace(out.begin(), out.end(), '\\', '/');
#endif
    return out;
}

bool sameFile(const FileFacts& one, const FileFacts& other) {
    // Both kinds are checked because missing files have zero for volume and file, and two of them
    // would otherwise compare equal.
    return one.kind != FileKind::Missing && other.kind != FileKind::Missing && one.volume == other.volume &&
           one.file == other.file;
}

bool isAbsolutePath(std::string_view path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (!path.empty() && separator(path[0])) return true;
#if defined(_WIN32)
    const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // The length is tested before the second and third characters are read; "C:x" fails at its
    // third.
    return letter && path.size() >= 3 && path[1] == ':' && separator(path[2]);
#else
    return false;
#endif
}

std::string fileErrorText(int error) {
    // strerror's text may live in a buffer it shares between calls.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const char* text = std::strerror(error);
    // The text is copied into the returned string while the lock is still held.
    return text ? std::string(text) : "error " + std::to_string(error);
}

std::FILE* openFile(std::string_view path, const char* mode) {
    notePathLook(path);
    std::FILE* file = std::fopen(nativePath(path).c_str(), mode);
    if (file) noteOpenedFile(file, path);
    return file;
}

void noteOpenedFile(std::FILE* file, std::string_view path) {
    QuotaFile quota;
    // Worked out before the lock is taken, so that the environment and path lookups do not hold up
    // other threads.
    const bool limited = quotaOf(path, quota);
    std::lock_guard<std::mutex> lock(quotaMutex());
    // A file closed without closeFile may have left its entry.
    if (limited) {
        quotaFiles()[file] = quota;
    } else {
        quotaFiles().erase(file);
    }
}

int closeFile(std::FILE* file) {
    {
        std::lock_guard<std::mutex> lock(quotaMutex());
        // The entry goes before fclose: once the stream is closed, another thread's open may get
        // the same address, and erasing then would remove that file's new entry.
        quotaFiles().erase(file);
    }
    return std::fclose(file);
}

std::size_t writeFile(std::FILE* file, const void* data, std::size_t size) {
    QuotaFile quota;
    {
        std::lock_guard<std::mutex> lock(quotaMutex());
        const auto found = quotaFiles().find(file);
        if (found == quotaFiles().end()) return std::fwrite(data, 1, size, file);
        // Copied so that the folder can be listed without holding the lock.
        quota = found->second;
    }
    // What this file holds in its buffer counts as well.
    std::fflush(file);
    std::uint64_t used = 0;
    // Counts each file directly in the folder, including those that were not opened here.
    for (const DirectoryEntry& entry : listDirectory(quota.folder.string())) {
        if (!entry.directory) used += entry.size;
    }
    // Stops at 0 when the folder is already over its limit, where the unsigned subtraction would
    // wrap round. With a limit of 100 and 90 bytes used, a write of 30 has room for 10: it returns
    // 10 and sets ENOSPC.
    const std::uint64_t room = used < quota.bytes ? quota.bytes - used : 0;
    const std::size_t fits = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    const std::size_t written = fits == 0 ? 0 : std::fwrite(data, 1, fits, file);
    if (written < size) {
        std::fflush(file);
        // Set last, since the flush may change errno.
        errno = ENOSPC;
    }
    return written;
}

std::int64_t filePosition(std::FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<std::int64_t>(ftello(file));
#endif
}

int seekFile(std::FILE* file, std::int64_t offset, int whence) {
#if defined(_WIN32)
    // The library promises only a nonzero value on failure, so it is turned into -1.
    return _fseeki64(file, offset, whence) == 0 ? 0 : -1;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}

bool pathExists(std::string_view path) {
    notePathLook(path);
    std::error_code ec;
    // With an error_code a failed look does not throw; it answers false, as for a missing path.
    return fs::exists(toPath(path), ec);
}

bool isDirectory(std::string_view path) {
    notePathLook(path);
    std::error_code ec;
    return fs::is_directory(toPath(path), ec);
}

bool isRegularFile(std::string_view path) {
    notePathLook(path);
    std::error_code ec;
    return fs::is_regular_file(toPath(path), ec);
}

bool createDirectory(std::string_view path) {
    std::string ignored;
    return createDirectory(path, ignored);
}

bool createDirectory(std::string_view path, std::string& reason) {
    std::error_code ec;
    // For a folder that already exists this gives false without an error, so false with an empty
    // reason means that it was there before.
    const bool created = fs::create_directory(toPath(path), ec);
    reason = ec ? ec.message() : std::string();
    return created;
}

std::string folderListingFailure(std::string_view path) {
    std::error_code ec;
    // Opening the iterator is the whole test; the entries are not walked.
    fs::directory_iterator it(toPath(path), ec);
    return ec ? ec.message() : std::string();
}

std::string folderFault(std::string_view path) {
    notePathLook(path);
    std::error_code ec;
    const fs::file_status status = fs::status(toPath(path), ec);
    if (ec) return ec.message();
    return fs::is_directory(status) ? std::string() : fileErrorText(ENOTDIR);
}

bool removeFile(std::string_view path) {
    std::error_code ec;
    // Also removes an empty folder, and answers false when nothing was there.
    return fs::remove(toPath(path), ec);
}

std::int64_t fileSize(std::string_view path) {
    notePathLook(path);
    std::error_code ec;
    auto size = fs::file_size(toPath(path), ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

bool readWholeFile(std::string_view path, std::string& contents) {
    FileContents file = readRegularFile(path, UINT64_MAX, FileLinks::Followed);
    // Tests the words, not the error number, which is 0 for the opener's own refusals and for a
    // short read. contents is untouched on failure.
    if (!file.refusal.empty()) return false;
    contents = std::move(file.bytes);
    return true;
}

std::string currentDirectory() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

bool setCurrentDirectory(std::string_view path) {
    std::error_code ec;
    fs::current_path(toPath(path), ec);
    return !ec;
}

std::vector<DirectoryEntry> listDirectory(std::string_view path) {
    std::vector<DirectoryEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(toPath(path), ec);
    // A folder that cannot be opened gives no entries, while an empty one still gives "." and
    // "..", so callers can tell them apart.
    if (ec) return entries;
    // The directory iterator leaves these two out, so they are added by hand.
    entries.push_back({".", true, 0});
    entries.push_back({"..", true, 0});
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failure part way ends the walk and keeps the entries found so far.
        if (ec) break;
        DirectoryEntry e;
        e.name = it->path().filename().string();
        // Separate from ec, so that trouble with one entry does not end the walk. An entry whose
        // size cannot be read, such as a dangling link, is listed with size 0.
        std::error_code ec2;
        e.directory = it->is_directory(ec2);
        if (!e.directory) {
            auto size = it->file_size(ec2);
            e.size = ec2 ? 0 : size;
        }
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), listedBefore);
    return entries;
}

bool matchWildcard(std::string_view pattern, std::string_view name) {
    // Iterative match with backtracking to the last "*".
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing; star and mark remember where to resume if that
            // fails.
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // The star takes one more character and the rest is tried again. For "a*bc" and
            // "abbc", "c" fails against the second "b", so the star takes the first "b" and "bc"
            // then matches.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here still needs characters that the name lacks: "a?" does not match "a".
    return p == pattern.size();
}

}  // namespace platform
