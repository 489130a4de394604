/*
 * Offers environment, file and folder services to callers that hold UTF-16 text. Environment calls
 * go through UTF-8 to the narrow functions and back, while file calls turn the path into a
 * filesystem path or hand it to the Windows API directly. Elsewhere than on Windows, paths pass
 * through the mapping of Windows paths first. File system failures come back as false, an empty
 * list or no value, without the reason. No state is kept between calls.
 */
#include "platform/wide_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

#if defined(_WIN32)
// wchar_t is 16 bits wide on Windows, so the units are copied one for one, surrogates included.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
fs::path toPath(std::u16string_view path) { return fs::path(wide(path)); }
#else
fs::path toPath(std::u16string_view path) { return fs::path(nativePath(toUtf8(path))); }
#endif

}  // namespace

std::optional<std::u16string> getEnvWide(std::u16string_view name) {
    auto v = getEnv(toUtf8(name));
    if (!v) return std::nullopt;
    return fromUtf8(*v);
}

bool setEnvWide(std::u16string_view name, std::u16string_view value) {
    // The environment stores entries as NAME=value, so a name holding "=" could not be told from
    // its value.
    if (name.empty() || name.find(u'=') != std::u16string_view::npos) return false;
    setEnv(toUtf8(name), toUtf8(value));
    // setEnv returns nothing, so true says only that the name was acceptable.
    return true;
}

std::u16string expandEnvironmentStringsWide(std::u16string_view text) {
    return fromUtf8(expandEnvironmentStrings(toUtf8(text)));
}

std::string toAnsi(std::u16string_view text) {
#if defined(_WIN32)
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before it.
    if (text.empty()) return {};
    // The first call only measures. As the length is passed explicitly, n counts no terminating
    // zero and is exactly the size of the result.
    int n = ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text.data()),
                                  static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()),
                          out.data(), n, nullptr, nullptr);
    return out;
#else
    return toUtf8(text);
#endif
}

bool fileExistsWide(std::u16string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = fs::status(toPath(path), ec);
    // status follows links, so a link counts as what it leads to. Anything that exists and is no
    // folder passes, a device included.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool directoryExistsWide(std::u16string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    // On an error, such as a missing path, this overload returns false instead of throwing.
    return fs::is_directory(toPath(path), ec);
}

bool createDirectoryWide(std::u16string_view path) {
    if (path.empty()) return false;
#if defined(_WIN32)
    return ::CreateDirectoryW(wide(path).c_str(), nullptr) != FALSE;
#else
    return createDirectory(toUtf8(path));
#endif
}

bool copyFileWide(std::u16string_view from, std::u16string_view to, bool failIfExists) {
#if defined(_WIN32)
    return ::CopyFileW(wide(from).c_str(), wide(to).c_str(), failIfExists ? TRUE : FALSE) != 0;
#else
    std::error_code ec;
    // With `none`, copy_file reports an existing target as an error, which gives the same false as
    // CopyFileW does with failIfExists.
    auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(toPath(from), toPath(to), options, ec) && !ec;
#endif
}

bool setFileNormalWide(std::u16string_view path) {
    std::error_code ec;
    // `add` joins these bits to the permissions already there; without it they would replace them,
    // and group or execute rights would be lost.
    fs::permissions(toPath(path), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    return !ec;
}

std::optional<std::int64_t> lastWriteTimeWide(std::u16string_view path) {
    std::error_code ec;
    auto t = fs::last_write_time(toPath(path), ec);
    if (ec) return std::nullopt;
    // The file clock's epoch differs between systems: go through "now" on both clocks.
    auto sys = std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
    // A file written 90 seconds ago has a difference of -90 s to the file clock's now, so the
    // result is the system clock's now less 90, cut to whole seconds.
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

std::vector<std::u16string> findFilesWide(std::u16string_view search) {
#if defined(_WIN32)
    std::vector<std::u16string> found;
    WIN32_FIND_DATAW data{};
    HANDLE h = ::FindFirstFileW(wide(search).c_str(), &data);
    // A missing folder and a pattern that matches nothing both give an empty list.
    if (h == INVALID_HANDLE_VALUE) return found;
    // FindFirstFileW has already filled in the first entry, so it is stored before the next is
    // asked for.
    do {
        const wchar_t* n = data.cFileName;
        found.emplace_back(n, n + std::char_traits<wchar_t>::length(n));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return found;
#else
    std::u16string folder, pattern;
    // Either slash separates: "C:\logs\*.txt" splits into the folder "C:\logs" and the pattern
    // "*.txt".
    std::size_t slash = search.find_last_of(u"\\/");
    if (slash == std::u16string_view::npos) {
        folder = u".";
        pattern = std::u16string(search);
    } else {
        folder = std::u16string(search.substr(0, slash));
        // The cut took the root's slash with it. "\*.txt" leaves an empty folder and "C:\*.txt"
        // leaves "C:", which in Windows paths means the drive's current folder, so the slash is
        // put back.
        if (folder.empty() || (folder.size() == 2 && folder[1] == u':')) folder += u"\\";
        pattern = std::u16string(search.substr(slash + 1));
    }
    std::vector<std::u16string> names;
    // A search that ends in a slash names no entry and finds nothing.
    if (pattern.empty()) return names;
    std::string narrowPattern = toUtf8(pattern);
    for (const auto& e : listDirectory(toUtf8(folder)))
        if (matchWildcard(narrowPattern, e.name)) names.push_back(fromUtf8(e.name));
    return names;
#endif
}

std::optional<std::uint64_t> diskFreeBytesWide(std::u16string_view folder) {
    std::error_code ec;
    auto info = fs::space(toPath(folder), ec);
    if (ec) return std::nullopt;
    // `available` is what the caller may use; `free` can be larger, as it counts space reserved
    // for privileged users.
    return static_cast<std::uint64_t>(info.available);
}

}  // namespace platform
