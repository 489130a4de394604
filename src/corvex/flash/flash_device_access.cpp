#include "corvex/flash/flash_device_access.h"

#include "corvex/devices/device_base.h"
#include "corvex/devices/flash_device_base.h"

namespace Corvex {

void BridgeFlashDeviceAccess::reenumerate(hal::DeviceBase& device) { device.reenumerate(); }

bool BridgeFlashDeviceAccess::isDevicePresent(const hal::DeviceBase& device) {
    hal::StorageApiInterface* api = device.getStorageApi();
    return api != nullptr && api->IsDevicePresent(device.getUniqueId());
}

bool BridgeFlashDeviceAccess::pauseBackgroundActivity(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    return api != nullptr && api->BMIC_PauseBackgroundActivity(controller.getUniqueId());
}

bool BridgeFlashDeviceAccess::resumeBackgroundActivity(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    return api != nullptr && api->BMIC_ResumeBackgroundActivity(controller.getUniqueId());
}

bool BridgeFlashDeviceAccess::inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer,
                                         std::uint32_t length) {
    hal::StorageApiInterface* api = device.getStorageApi();
    return api != nullptr && api->SCSI_InquiryVPD(device.getUniqueId(), page, buffer, length);
}

std::string BridgeFlashDeviceAccess::getModel(const hal::DeviceBase& device) {
    return device.getStorageApi() ? device.getModel() : std::string();
}

std::string BridgeFlashDeviceAccess::describe(const hal::DeviceBase& device) { return device.toString(); }

void BridgeFlashDeviceAccess::appendLog(hal::DeviceBase& device, const std::string& text) {
    if (auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(&device)) flashable->write(text.c_str());
}

}  // namespace Corvex
