// Host services on Windows.
#include <windows.h>
#include <winsock2.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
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

namespace {

std::atomic<void (*)(int)> consoleEndNotice{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        void (*notice)(int) = consoleEndNotice.load();
        if (notice == nullptr) return FALSE;
        notice(SIGINT);
        // Returning would let the system end the process at once: it ends
        // when its host exits, or when the system stops waiting for it.
        for (;;) ::Sleep(INFINITE);
    }
    default:
        // Ctrl+C and Ctrl+Break reach the C runtime's signals.
        return FALSE;
    }
}

}  // namespace

void watchConsoleEnd(void (*notice)(int)) {
    consoleEndNotice.store(notice);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void unwatchConsoleEnd() {
    ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    consoleEndNotice.store(nullptr);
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
FileFacts factsOfHandle(HANDLE file) {
    FileFacts facts;
    facts.kind = FileKind::Other;
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) != FALSE) {
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            facts.kind = FileKind::Directory;
        } else {
            facts.kind = FileKind::Regular;
            facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        }
    }
    return facts;
}

}  // namespace

FileFacts fileFacts(std::string_view path) {
    notePathLook(path);
    // The narrow path in the ANSI code page, as fopen reads it. Opened for
    // its attributes only, sharing everything; backup semantics let a
    // folder open too.
    const std::string native = nativePath(path);
    HANDLE file = ::CreateFileA(native.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    const FileFacts facts = factsOfHandle(file);
    ::CloseHandle(file);
    return facts;
}

std::FILE* openFileForReading(std::string_view path) {
    notePathLook(path);
    // The narrow path in the ANSI code page, as fopen reads it, shared as
    // fopen shares it. Opening a device or a pipe's client end does not wait
    // for the other side; without backup semantics a folder does not open.
    const std::string native = nativePath(path);
    HANDLE handle = ::CreateFileA(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (!file) {
        ::_close(fd);  // closes the handle too
        return nullptr;
    }
    noteOpenedFile(file, path);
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
