#pragma once
// Paths the build hands the end-to-end tests (source and build folders).
#include <string>

namespace e2e {

// A path handed in by the build, as this program's file functions take it.
// The Windows build runs under Wine, where the build's Unix paths are on
// drive Z:.
inline std::string buildPath(const std::string& path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        std::string windows = "Z:" + path;
        for (char& c : windows) {
            if (c == '/') c = '\\';
        }
        return windows;
    }
#endif
    return path;
}

}  // namespace e2e
