/*
 * Creates each task on the heap, moves the setup into it and hands the caller sole ownership
 * through a pointer to the base class.
 */
#include "corvex/flash/flash_task_factory.h"

#include "corvex/flash/disk_flash_task.h"
#include "corvex/flash/host_flash_task.h"

namespace Corvex {

std::unique_ptr<FlashTask> DeviceFlashTaskFactory::createHostTask(FlashTask::Setup setup) {
    return std::make_unique<HostFlashTask>(std::move(setup));
}

std::unique_ptr<FlashTask> DeviceFlashTaskFactory::createDiskTask(FlashTask::Setup setup) {
    return std::make_unique<DiskFlashTask>(std::move(setup));
}

}  // namespace Corvex
