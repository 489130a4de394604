#pragma once
// The host flash task: the controllers, host bus adapters and SEPs of one
// controller. The task's flash, re-check, image choice and expected version
// are still to come; its result classes are here so that the framework and
// the installer know every result a flash can end with.
#include <string>

#include "corvex/flash/flash_task.h"

namespace Corvex {

class HostFlashTask : public FlashTask {
public:
    // Pausing the controller's hot-plug events before a SEP flash failed.
    class FailedPauseHotplugEvents : public CommandFailureException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FailedPauseHotplugEvents, 130)
        FailedPauseHotplugEvents(const std::string& file, std::int32_t line)
            : CommandFailureException("A failure occurred when pausing hot-plug events on the controller", file, line) {
        }
    };
    // Resuming the controller after a SEP flash failed.
    class FailedResumeHotplugEvents : public CommandFailureException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FailedResumeHotplugEvents, 130)
        explicit FailedResumeHotplugEvents(const std::string& message) : CommandFailureException(message) {}
        FailedResumeHotplugEvents(const std::string& file, std::int32_t line)
            : CommandFailureException("A failure occurred when resuming hot-plug events on the controller", file,
                                      line) {}
    };

protected:
    using FlashTask::FlashTask;
};

}  // namespace Corvex
