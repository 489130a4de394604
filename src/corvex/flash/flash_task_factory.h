#pragma once
// The factory the installer creates its tasks with: host tasks for
// controllers, host bus adapters and SEPs, disk tasks for drives.
#include <memory>

#include "corvex/flash/flash_task.h"

namespace Corvex {

class DeviceFlashTaskFactory : public FlashTaskFactory {
public:
    std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) override;
    std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) override;
};

}  // namespace Corvex
