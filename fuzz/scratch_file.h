#pragma once
// The one file a fuzz program keeps in the temporary folder: named once per
// process with a random part (fuzz jobs run side by side) and removed when
// the process exits.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

inline const std::filesystem::path& scratchFile(const std::string& stem, const std::string& extension) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / (stem + "." + std::to_string(std::random_device()()) + extension);
    // Registered after the path exists, so it runs before the path goes.
    static const int removal = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    });
    (void)removal;
    return file;
}
