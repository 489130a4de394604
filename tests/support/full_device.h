#pragma once
// A device that takes no data: every write to it fails with "no space left
// on device" when it is flushed (Linux's /dev/full). Empty where there is
// none, which tests skip on.
#include <filesystem>
#include <string>

namespace testsupport {

inline std::string fullDevice() {
#if defined(_WIN32)
    return {};
#else
    std::error_code ignored;
    return std::filesystem::is_character_file("/dev/full", ignored) ? "/dev/full" : "";
#endif
}

}  // namespace testsupport
