// Host services on POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

std::mutex& envMutex() {
    static std::mutex m;
    return m;
}

// The name as stored in the environment, or empty when absent.
std::string storedName(std::string_view name) {
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        std::string_view stored(*e, static_cast<std::size_t>(eq - *e));
        if (equalsNoCase(stored, name)) return std::string(stored);
    }
    return {};
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
    std::lock_guard<std::mutex> lock(envMutex());
    std::string key(name);
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
    std::string stored = storedName(name);
    if (stored.empty()) return std::nullopt;
    const char* v = std::getenv(stored.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void setEnv(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(envMutex());
    std::string stored = storedName(name);
    if (!stored.empty() && stored != name) ::unsetenv(stored.c_str());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unsetEnv(std::string_view name) {
    std::lock_guard<std::mutex> lock(envMutex());
    for (std::string stored = storedName(name); !stored.empty(); stored = storedName(name))
        ::unsetenv(stored.c_str());
}

std::u16string hostCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(fromUtf8(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return joinCommandLine(args);
}

std::string modulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname) {
        char resolved[4096];
        if (::realpath(info.dli_fname, resolved)) return resolved;
        return info.dli_fname;
    }
    return executablePath();
}

std::string executablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

OsVersion osVersion() {
    OsVersion v;
    struct utsname u{};
    if (::uname(&u) == 0) {
        v.systemName = u.sysname;
        v.release = u.release;
        v.version = u.version;
        v.machine = u.machine;
        v.versionKnown = std::sscanf(u.release, "%u.%u.%u", &v.major, &v.minor, &v.build) >= 2;
        const std::string machine = u.machine;
        if (machine == "x86_64" || machine == "amd64") v.processorArchitecture = 9;
        else if (machine == "aarch64" || machine == "arm64") v.processorArchitecture = 12;
        else if (machine.rfind("arm", 0) == 0) v.processorArchitecture = 5;
        else if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
            v.processorArchitecture = 0;
    }
    v.is64Bit = sizeof(void*) == 8;
    return v;
}

unsigned openClosedStandardStreams() {
    unsigned closed = 0;
    // In order: an open takes the lowest free descriptor, which is then the
    // one being filled.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1u << fd;
        const int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

void withoutBrokenPipeSignal(void (*write)(void*), void* context) {
    // The signal a write to a pipe without a reader raises goes to the
    // writing thread: blocked there for the write, and taken back before
    // the mask is restored unless it was pending already.
    sigset_t brokenPipe;
    sigset_t previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous) != 0) {
        write(context);
        return;
    }
    sigset_t pending;
    sigemptyset(&pending);
    const bool pendingBefore = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    write(context);
    if (!pendingBefore && sigismember(&previous, SIGPIPE) != 1 && ::sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        const struct timespec none {};
        ::sigtimedwait(&brokenPipe, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void writeStderrRaw(const void* data, std::size_t size) {
    ssize_t written = ::write(2, data, size);
    (void)written;
}

DynamicLibrary::DynamicLibrary(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "cannot load " + path;
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

bool libraryLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator, which stands in for the C library's: its count
// of the bytes in use (GCC ships no header declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

std::uint64_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 heap = ::mallinfo2();
    // Blocks in use in the arenas and blocks mapped on their own.
    return heap.uordblks + heap.hblkhd;
#else
    return 0;
#endif
}

void keepThisModuleLoaded() {
    // What the module owns until its unload stays as well.
    keepModuleObjects();
    static const char anchor = 0;
    Dl_info module{};
    if (::dladdr(&anchor, &module) == 0 || module.dli_fname == nullptr) return;
    // One more reference, never given back, that also marks the module as
    // one the loader never unloads.
    ::dlopen(module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string sharedLibraryName(std::string_view base) { return "lib" + std::string(base) + ".so"; }

namespace {

FileFacts factsOf(const struct stat& facts) {
    FileFacts found;
    found.volume = static_cast<std::uint64_t>(facts.st_dev);
    found.file = static_cast<std::uint64_t>(facts.st_ino);
    if (S_ISREG(facts.st_mode)) {
        found.kind = FileKind::Regular;
        found.size = static_cast<std::uint64_t>(facts.st_size);
        found.links = static_cast<std::uint64_t>(facts.st_nlink);
    } else {
        found.kind = S_ISDIR(facts.st_mode) ? FileKind::Directory : FileKind::Other;
    }
    return found;
}

}  // namespace

FileFacts fileFacts(std::string_view path) {
    notePathLook(path);
    // stat follows links and never opens the file, so a named pipe is
    // looked at without waiting for a writer.
    struct stat facts {};
    if (::stat(nativePath(path).c_str(), &facts) != 0) return {};
    return factsOf(facts);
}

FileKind fileKind(std::string_view path) { return fileFacts(path).kind; }

namespace {

// A stream over a descriptor opened without waiting (O_NONBLOCK): a folder
// is refused (EISDIR), reads and writes are made to wait as usual again.
// The descriptor is closed on failure, with the error number in error.
std::FILE* streamOf(int fd, FileUse use, std::string_view path, int& error) {
    struct stat facts {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &facts) != 0 || S_ISDIR(facts.st_mode) || flags == -1 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        error = S_ISDIR(facts.st_mode) ? EISDIR : errno;
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, streamModeOf(use));
    if (!file) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    noteOpenedFile(file, path);
    return file;
}

}  // namespace

std::FILE* openWithoutWaiting(std::string_view path, FileUse use, bool followLinks, int& error) {
    notePathLook(path);
    const std::string native = nativePath(path);
    // Without O_NONBLOCK a named pipe's open waits for the other side; with
    // it the open returns at once (for writing without a reader it fails,
    // ENXIO). Reads and writes are then made to wait as usual.
    const int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = -1;
    if (use == FileUse::Read) {
        fd = ::open(native.c_str(), O_RDONLY | common);
    } else if (use == FileUse::Create) {
        // O_EXCL: never through a link, never a name already taken.
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | common, 0666);
    } else {
        const bool reads = use == FileUse::ReadAppend || use == FileUse::ReadRewrite;
        const bool appends = use == FileUse::Append || use == FileUse::ReadAppend;
        const int access = (reads ? O_RDWR : O_WRONLY) | (appends ? O_APPEND : 0) | common;
        // An existing file as it stands; a missing one made by this open
        // alone. One that another makes in between is met on the next try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            fd = ::open(native.c_str(), access);
            if (fd >= 0 || errno != ENOENT) break;
            fd = ::open(native.c_str(), access | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return streamOf(fd, use, path, error);
}

std::FILE* openFolderEntryForReading(std::string_view folder, std::string_view name) {
    const std::string path = std::string(folder) + "\\" + std::string(name);
    notePathLook(path);
    const bool separated = name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos;
    if (name.empty() || name == "." || name == ".." || separated) {
        errno = EINVAL;
        return nullptr;
    }
    // The name is looked up in the folder as it stands, and a link there
    // is not followed.
    const int directory = ::open(nativePath(folder.empty() ? std::string_view(".") : folder).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return nullptr;
    const int fd = ::openat(directory, std::string(name).c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    int error = errno;
    ::close(directory);
    if (fd < 0) {
        errno = error;
        return nullptr;
    }
    std::FILE* file = streamOf(fd, FileUse::Read, path, error);
    if (!file) errno = error;
    return file;
}

std::FILE* openWithoutWaitingWide(std::u16string_view path, FileUse use, bool followLinks, int& error) {
    return openWithoutWaiting(toUtf8(path), use, followLinks, error);
}

bool emptyOpenFile(std::FILE* file) {
    if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), 0) != 0) return false;
    std::rewind(file);
    return true;
}

FileFacts openFileFacts(std::FILE* file) {
    if (!file) return {};
    const int fd = ::fileno(file);
    struct stat facts {};
    if (fd < 0 || ::fstat(fd, &facts) != 0) return {};
    return factsOf(facts);
}

}  // namespace platform
