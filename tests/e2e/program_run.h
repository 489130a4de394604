#pragma once
// Runs one of the built programs the way a user starts it from a console:
// in a given folder, its standard output and error to files.
//
// On Windows the program is started directly (CreateProcessW), not through
// the command processor: under Wine a new process now and then fails to
// come up under load, and cmd.exe then answers 9009 as if the program did
// not exist, so the test would judge a run that never happened. Started
// directly, a start that failed is known as such and tried again; nothing of
// the program ran.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace e2e {

// The standard streams a run can start without.
enum ClosedStreams : unsigned { NoneClosed = 0, InputClosed = 1, OutputClosed = 2, ErrorClosed = 4 };

struct ProgramStart {
    std::filesystem::path folder;   // the working folder
    std::filesystem::path program;  // a full path
    std::string arguments;          // as a command line holds them (quoted where needed)
    std::filesystem::path out;      // standard output
    std::filesystem::path err;      // standard error; empty: with standard output
    unsigned closed = NoneClosed;   // streams the program starts without (out and err are then not opened)
    std::string launcher;           // POSIX: a command line that ends by running its arguments (may be empty)
};

// The program's exit code; -1 when it could not be started.
inline int runProgram(const ProgramStart& start) {
    std::fflush(nullptr);
#if defined(_WIN32)
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::filesystem::path& path, DWORD access, DWORD disposition) {
        return ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherited, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE input = (start.closed & InputClosed) ? nullptr : open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = (start.closed & OutputClosed) ? nullptr : open(start.out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE error = nullptr;
    if (!(start.closed & ErrorClosed))
        error = start.err.empty() ? output : open(start.err, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    const std::wstring folder = start.folder.wstring();
    DWORD code = static_cast<DWORD>(-1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::wstring line =
            L"\"" + start.program.wstring() + L"\" " + std::filesystem::path(start.arguments).wstring();
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                              &process)) {
            std::fprintf(stderr, "could not start %s (error %lu)%s\n", start.program.string().c_str(),
                         ::GetLastError(), attempt + 1 < 5 ? ", trying again" : "");
            continue;
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        break;
    }
    if (error == output) error = nullptr;  // one handle for both
    for (HANDLE handle : {input, output, error}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    return static_cast<int>(code);
#else
    const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
    const std::string command = "cd " + quoted(start.folder) + " && " + start.launcher + quoted(start.program) + " " +
                                start.arguments + ((start.closed & InputClosed) ? " <&-" : "") +
                                ((start.closed & OutputClosed) ? " >&-" : " > " + quoted(start.out)) +
                                ((start.closed & ErrorClosed) ? " 2>&-"
                                 : start.err.empty()          ? " 2>&1"
                                                              : " 2> " + quoted(start.err));
    int result = std::system(command.c_str());
    // -1: the shell itself did not start; the program never ran.
    for (int attempt = 1; result == -1 && attempt < 5; ++attempt) result = std::system(command.c_str());
    // The shell's exit status, as the wait status encodes it.
    return result != -1 && (result & 0x7f) == 0 ? (result >> 8) & 0xff : -1;
#endif
}

}  // namespace e2e
