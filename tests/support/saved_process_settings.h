#pragma once
// The process-wide settings a test of the library's entry changes (the
// current directory and the systemdrive variable), put back as they were
// when the test ends. Declare it after the test's scratch folder, so that the
// directory is left before the folder goes.
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace testsupport {

class SavedProcessSettings {
public:
    SavedProcessSettings()
        : directory_(platform::currentDirectory()), systemDrive_(platform::getEnv("systemdrive")) {}
    ~SavedProcessSettings() {
        platform::setCurrentDirectory(directory_);
        if (systemDrive_) {
            platform::setEnv("systemdrive", *systemDrive_);
        } else {
            platform::unsetEnv("systemdrive");
        }
    }
    SavedProcessSettings(const SavedProcessSettings&) = delete;
    SavedProcessSettings& operator=(const SavedProcessSettings&) = delete;

private:
    std::string directory_;
    std::optional<std::string> systemDrive_;
};

}  // namespace testsupport
