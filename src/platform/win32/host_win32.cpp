// Host services on Windows.
#include <windows.h>
#include <winsock2.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace {

std::wstring toWide(std::string_view text) {
    std::u16string u = fromUtf8(text);
    return std::wstring(u.begin(), u.end());
}

std::string fromWide(const wchar_t* text, std::size_t n) {
    std::u16string u(text, text + n);
    return toUtf8(u);
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
    std::wstring key = toWide(name);
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::vector<wchar_t> buffer(n);
    DWORD got = ::GetEnvironmentVariableW(key.c_str(), buffer.data(), n);
    if (got >= n) return std::nullopt;
    return fromWide(buffer.data(), got);
}

void setEnv(std::string_view name, std::string_view value) {
    ::SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
    // Keep the C runtime's copy in step, as wide text (its narrow copy is in
    // the ANSI code page, not UTF-8).
    ::_wputenv_s(toWide(name).c_str(), toWide(value).c_str());
}

void unsetEnv(std::string_view name) {
    ::SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
    ::_wputenv_s(toWide(name).c_str(), L"");
}

std::u16string hostCommandLine() {
    const wchar_t* line = ::GetCommandLineW();
    if (!line) return {};
    return std::u16string(line, line + ::wcslen(line));
}

std::string modulePath() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&modulePath), &module))
        return executablePath();
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
    return fromWide(buffer, n);
}

std::string executablePath() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return fromWide(buffer, n);
}

std::string hostName() {
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, buffer, &size)) return {};
    return std::string(buffer, size);
}

OsVersion osVersion() {
    OsVersion v;
    v.systemName = "Windows";
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    RTL_OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        if (fn) v.versionKnown = fn(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) == 0;
    }
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.servicePackMajor = info.wServicePackMajor;
    v.release = std::to_string(v.major) + "." + std::to_string(v.minor);
    v.version = std::to_string(v.build);
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    v.processorArchitecture = si.wProcessorArchitecture;
    v.is64Bit = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    v.machine = v.is64Bit ? "x86_64" : "x86";
    return v;
}

unsigned openClosedStandardStreams() {
    static const DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        // Closed: the process has no such handle, or the C runtime holds no
        // descriptor for it (a later open could take its number).
        const HANDLE standard = ::GetStdHandle(kStandardHandles[fd]);
        const intptr_t held = ::_get_osfhandle(fd);
        if (standard != nullptr && standard != INVALID_HANDLE_VALUE && held != -1 && held != -2) continue;
        closed |= 1u << fd;
        const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) continue;
        if (opened != fd) {
            ::_dup2(opened, fd);
            ::_close(opened);
        }
        ::SetStdHandle(kStandardHandles[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    return closed;
}

void withoutBrokenPipeSignal(void (*write)(void*), void* context) {
    // A write to a pipe without a reader fails here; no signal is raised.
    write(context);
}

void writeStderrRaw(const void* data, std::size_t size) {
    ::_write(2, data, static_cast<unsigned int>(size));
}

DynamicLibrary::DynamicLibrary(const std::string& path) {
    handle_ = reinterpret_cast<void*>(::LoadLibraryW(toWide(path).c_str()));
    if (!handle_) error_ = "LoadLibrary failed with error " + std::to_string(::GetLastError()) + " for " + path;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

bool libraryLoaded(const std::string& path) { return ::GetModuleHandleW(toWide(path).c_str()) != nullptr; }

std::uint64_t heapInUse() {
    // Every heap of the process: the C runtime's among them.
    std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
    const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    std::uint64_t total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

void keepThisModuleLoaded() {
    // What the module owns until its unload stays as well.
    keepModuleObjects();
    static const char anchor = 0;
    HMODULE module = nullptr;
    // Pinned: the module stays until the process ends, whatever FreeLibrary
    // is called on it.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&anchor), &module);
}

std::string sharedLibraryName(std::string_view base) { return std::string(base) + ".dll"; }

namespace {

// A pipe or a device (a console, NUL, a port) is something else.
// Without identity, the kind alone.
FileFacts factsOfHandle(HANDLE file, bool identity = true) {
    FileFacts facts;
    facts.kind = FileKind::Other;
    if (!identity) {
        FILE_STANDARD_INFO standard{};
        if (::GetFileType(file) == FILE_TYPE_DISK &&
            ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) != FALSE) {
            facts.kind = standard.Directory ? FileKind::Directory : FileKind::Regular;
        }
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) != FALSE) {
        facts.volume = information.dwVolumeSerialNumber;
        facts.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            facts.kind = FileKind::Directory;
        } else {
            facts.kind = FileKind::Regular;
            facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
            facts.links = information.nNumberOfLinks;
        }
    }
    return facts;
}

FileFacts lookAt(std::string_view path, bool identity) {
    notePathLook(path);
    // The narrow path in the ANSI code page, as fopen reads it. Opened for
    // its attributes only, sharing everything; backup semantics let a
    // folder open too.
    const std::string native = nativePath(path);
    HANDLE file = ::CreateFileA(native.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    const FileFacts facts = factsOfHandle(file, identity);
    ::CloseHandle(file);
    return facts;
}

}  // namespace

FileFacts fileFacts(std::string_view path) { return lookAt(path, true); }

FileKind fileKind(std::string_view path) { return lookAt(path, false).kind; }

namespace {

// The C library's error number for a system error of a file open, so that
// the words are those of fileErrorText on every system.
int errorNumberOf(DWORD error, const std::wstring& path) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED: {
        // A folder does not open as a file: the system says only that
        // access was denied.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
        return EACCES;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

// A symbolic link or a junction, opened as itself.
bool isLinkHandle(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

std::FILE* openHandleWithoutWaiting(const std::wstring& native, std::string_view noted, FileUse use,
                                    bool followLinks, int& error) {
    // Opening a device or a pipe's client end does not wait for the other
    // side; without backup semantics a folder does not open. Shared as
    // fopen shares.
    const bool reads = use == FileUse::Read || use == FileUse::ReadAppend || use == FileUse::ReadRewrite;
    const bool appends = use == FileUse::Append || use == FileUse::ReadAppend;
    const DWORD access = (reads ? GENERIC_READ : 0) | (use != FileUse::Read ? GENERIC_WRITE : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD failure = ERROR_SUCCESS;
    // An existing file as it stands; a missing one made by this open alone
    // (for Create only the latter: CREATE_NEW fails on any name taken, a
    // reparse point too).
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (use != FileUse::Create) {
            handle = ::CreateFileW(native.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
            if (handle != INVALID_HANDLE_VALUE) break;
            failure = ::GetLastError();
            if (use == FileUse::Read || failure != ERROR_FILE_NOT_FOUND) break;
        }
        handle = ::CreateFileW(native.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        failure = ::GetLastError();
        if (use == FileUse::Create || failure != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = errorNumberOf(failure, native);
        return nullptr;
    }
    if (!followLinks && isLinkHandle(handle)) {
        ::CloseHandle(handle);
        error = ELOOP;
        return nullptr;
    }
    const int mode = (use == FileUse::Read ? _O_RDONLY : reads ? _O_RDWR : _O_WRONLY) | (appends ? _O_APPEND : 0);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), mode | _O_BINARY);
    if (fd == -1) {
        error = EMFILE;
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, streamModeOf(use));
    if (!file) {
        error = errno;
        ::_close(fd);  // closes the handle too
        return nullptr;
    }
    noteOpenedFile(file, noted);
    return file;
}

}  // namespace

std::FILE* openWithoutWaiting(std::string_view path, FileUse use, bool followLinks, int& error) {
    notePathLook(path);
    // The narrow path in the ANSI code page, as fopen reads it.
    const std::string native = nativePath(path);
    std::wstring wide;
    if (!native.empty()) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, native.data(), static_cast<int>(native.size()), nullptr, 0);
        wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, native.data(), static_cast<int>(native.size()), wide.data(), n);
    }
    return openHandleWithoutWaiting(wide, path, use, followLinks, error);
}

std::FILE* openWithoutWaitingWide(std::u16string_view path, FileUse use, bool followLinks, int& error) {
    const std::string noted = toUtf8(path);
    notePathLook(noted);
    return openHandleWithoutWaiting(std::wstring(path.begin(), path.end()), noted, use, followLinks, error);
}

bool emptyOpenFile(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    const intptr_t handle = ::_get_osfhandle(::_fileno(file));
    if (handle == -1 || handle == -2) return false;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle), start, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(reinterpret_cast<HANDLE>(handle))) {
        errno = errorNumberOf(::GetLastError(), std::wstring());
        return false;
    }
    std::rewind(file);
    return true;
}

std::FILE* openFolderEntryForReading(std::string_view folder, std::string_view name) {
    const bool separated = name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos;
    if (name.empty() || name == "." || name == ".." || separated) {
        notePathLook(std::string(folder) + "\\" + std::string(name));
        errno = EINVAL;
        return nullptr;
    }
    // The reparse point itself is opened, never what it leads to; then
    // refused.
    int error = 0;
    const std::string path = std::string(folder.empty() ? std::string_view(".") : folder) + "\\" + std::string(name);
    std::FILE* file = openWithoutWaiting(path, FileUse::Read, false, error);
    if (!file) errno = error;
    return file;
}

FileFacts openFileFacts(std::FILE* file) {
    if (!file) return {};
    const int fd = ::_fileno(file);
    if (fd < 0) return {};
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1 || handle == -2) return {};
    return factsOfHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
