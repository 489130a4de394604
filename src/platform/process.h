#pragma once
// The process: its command line, its module and executable, console output,
// the host name and the operating-system version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The whole command line of the process, as Windows hands it out. On POSIX
// the arguments of /proc/self/cmdline are joined into one line, quoted so
// that splitCommandLine gives them back.
std::u16string commandLine();
// Replaces the line commandLine answers (tests; empty restores the real one).
void setCommandLineForTesting(std::u16string line);

// Splits a command line by the Windows rules: argument 0 ends at the first
// blank or, when it begins with a quote, at the next quote; in the others
// blanks outside quotes separate, 2n backslashes before a quote give n
// backslashes and the quote toggles quoting, 2n+1 give n and a literal
// quote, other backslashes are literal, and a doubled quote inside quotes
// is a literal quote. An empty line gives the executable path alone.
std::vector<std::u16string> splitCommandLine(std::u16string_view line);

// Joins arguments into one line that splitCommandLine splits back.
std::u16string joinCommandLine(const std::vector<std::u16string>& arguments);

// Full path of the module (shared library or executable) holding this code.
std::string modulePath();
// Full path of the process's executable.
std::string executablePath();
std::string hostName();

struct OsVersion {
    std::string systemName;   // "Linux", "Windows"
    std::string release;      // "6.1.0-18-amd64", "10.0"
    std::string version;      // build text
    std::string machine;      // "x86_64"
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned servicePackMajor = 0;
    // The processor architecture as Windows numbers it: 0 x86, 5 ARM,
    // 9 x64, 12 ARM64, 0xFFFF unknown.
    unsigned processorArchitecture = 0xFFFF;
    bool versionKnown = false;  // major, minor, build and service pack were read
    bool is64Bit = true;
};
OsVersion osVersion();

// Makes sure the process's standard input, output and error are open, so
// that no file it opens later takes the place of one of them (what is
// written to standard output would land in that file): each one that is
// closed is opened on the null device. On Windows a missing standard handle
// counts as closed. Answers which were closed, as StandardStream bits.
enum StandardStream : unsigned { StandardInput = 1, StandardOutput = 2, StandardError = 4 };
unsigned openClosedStandardStreams();

// Writes to the process's standard output and standard error, unbuffered.
// writeStdout answers false when the text did not all reach the output (a
// full disk, a closed pipe). An output whose reader went away fails the
// write: it never ends the process by the broken-pipe signal, whatever the
// process does with that signal.
bool writeStdout(std::string_view text);
void writeStderr(std::string_view text);
// One low-level write of size bytes to the standard error file, bypassing
// the C library's buffers; safe to call from a signal handler.
void writeStderrRaw(const void* data, std::size_t size);

// A shared library loaded by path.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const std::string& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    std::string error_;
};

// True when the shared library at path is loaded in this process (a later
// load would find it in place).
bool libraryLoaded(const std::string& path);

// The bytes of the process's heap in blocks now in use: every allocation of
// every module, as the C library's allocator (or a sanitizer's, in a build
// with one) counts them; 0 where the system does not tell.
std::uint64_t heapInUse();

// Keeps the module (shared library or program) that this code is linked
// into loaded until the process ends: its host's later unload of it leaves
// its code and data in place. For threads that outlive their work, such as
// a flash thread the task pool abandoned. What the module owns until its
// unload (platform::untilUnload) stays as well.
void keepThisModuleLoaded();

// The file name of a shared library as this system spells it ("x" -> "libx.so").
std::string sharedLibraryName(std::string_view base);

}  // namespace platform
