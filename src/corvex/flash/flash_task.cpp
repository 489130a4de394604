#include "corvex/flash/flash_task.h"

#include <exception>

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/flash_interrupt.h"

namespace Corvex {

FlashTask::FlashTask(Setup setup) : SafeTask<CommonMutex>(kInitialTimeout), setup_(std::move(setup)) {}

void FlashTask::record(std::int32_t status, const std::string& message) {
    CommonLock lock(&resultMutex_, true);
    if (status > status_) {
        status_ = status;
        message_ = message;
    } else if (message_.empty() && status == status_) {
        message_ = message;
    }
}

void FlashTask::run() {
    for (hal::DeviceBase* device : setup_.devices) {
        beat(__FILE__, __LINE__);
        if (isFlashInterrupted()) {
            FlashingInterruptException interrupted(__FILE__, __LINE__);
            record(interrupted.getStatus(), interrupted.getMessage());
            break;
        }
        try {
            flashDevice(device);
            // A flash that ends without a result is not a success.
            InternalErrorException noResult(__FILE__, __LINE__);
            noResult << "No result for device " << device->getDisplayName();
            record(noResult.getStatus(), noResult.getMessage());
        } catch (const FlashException& result) {
            record(result.getStatus(), result.getMessage());
        } catch (const std::exception& caught) {
            UnexpectedErrorException unexpected(caught);
            record(unexpected.getStatus(), unexpected.getMessage());
        }
        beat(__FILE__, __LINE__);
    }
    CommonLock lock(&resultMutex_, true);
    ran_ = true;
}

std::int32_t FlashTask::getStatus() const {
    CommonLock lock(&resultMutex_, true);
    return status_;
}

std::string FlashTask::getMessage() const {
    CommonLock lock(&resultMutex_, true);
    return message_;
}

bool FlashTask::hasRun() const {
    CommonLock lock(&resultMutex_, true);
    return ran_;
}

std::string FlashTask::toString() const {
    std::string text = "Devices [";
    bool first = true;
    for (hal::DeviceBase* device : setup_.devices) {
        if (!first) text += ", ";
        text += device->getDisplayName();
        first = false;
    }
    text += "]: " + std::to_string(getStatus()) + " " + getMessage();
    return text;
}

}  // namespace Corvex
