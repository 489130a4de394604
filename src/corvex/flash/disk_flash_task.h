#pragma once
// The disk flash task: the drives of one controller and array combination,
// flashed directly (WRITE BUFFER or ATA DOWNLOAD MICROCODE) or through a
// Fenrik image handed to their controller. The task's flash, re-check and
// expected version are still to come; its result classes are here so that
// the framework and the installer know every result a flash can end with.
#include <string>

#include "corvex/flash/flash_task.h"

namespace Corvex {

class DiskFlashTask : public FlashTask {
public:
    // Building the Fenrik image failed, or every Fenrik attempt failed.
    class FenrikFlashFailedException : public FlashFailedException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FenrikFlashFailedException, 107)
        FenrikFlashFailedException(const std::string& file, std::int32_t line)
            : FlashFailedException("Fenrik flash failed", file, line) {}
    };
    // Every direct download attempt failed.
    class DirectFlashFailedException : public FlashFailedException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DirectFlashFailedException, 107)
        DirectFlashFailedException(const std::string& file, std::int32_t line)
            : FlashFailedException("Direct flash failed", file, line) {}
    };

protected:
    using FlashTask::FlashTask;
};

}  // namespace Corvex
