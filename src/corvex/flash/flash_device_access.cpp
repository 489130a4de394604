#include "corvex/flash/flash_device_access.h"

#include "corvex/devices/device_base.h"
#include "corvex/runtime/text_helpers.h"

namespace Corvex {

void BasicFlashDeviceAccess::reenumerate(hal::DeviceBase&) {}

bool BasicFlashDeviceAccess::isDevicePresent(const hal::DeviceBase& device) {
    return device.getStorageApi() != nullptr;
}

bool BasicFlashDeviceAccess::pauseBackgroundActivity(hal::DeviceBase&) { return false; }

bool BasicFlashDeviceAccess::resumeBackgroundActivity(hal::DeviceBase&) { return false; }

bool BasicFlashDeviceAccess::inquiryVpd(hal::DeviceBase&, std::uint8_t, std::uint8_t*, std::uint32_t) { return false; }

std::string BasicFlashDeviceAccess::getModel(const hal::DeviceBase& device) { return modelOf(device); }

std::string BasicFlashDeviceAccess::describe(const hal::DeviceBase& device) {
    return device.getDisplayName() + "\n" + logBlock(getLog(device));
}

void BasicFlashDeviceAccess::appendLog(hal::DeviceBase& device, const std::string& text) { logs_[&device] += text; }

std::string BasicFlashDeviceAccess::getLog(const hal::DeviceBase& device) const {
    auto found = logs_.find(&device);
    return found == logs_.end() ? std::string() : found->second;
}

std::string BasicFlashDeviceAccess::modelOf(const hal::DeviceBase& device) {
    if (!device.getStorageApi()) return {};
    auto read = [&](const char* identifier) {
        return device.getAttribute(hal::StorageApiInterface::qualify(identifier));
    };
    switch (device.getType()) {
        case hal::DeviceBase::TypeSep:
            return read("SEPAttrProduct");
        case hal::DeviceBase::TypeEnclosure:
            return read("EnclosureAttrMarketName");
        case hal::DeviceBase::TypeHba:
        case hal::DeviceBase::TypeCsmiHba:
        case hal::DeviceBase::TypeNvmeAdapter:
            return read("HbaAttrMarketName");
        case hal::DeviceBase::TypeArrayController:
            return read("CtrlAttrMarketName");
        case hal::DeviceBase::TypePhysicalDrive:
        case hal::DeviceBase::TypePhysicalDrive4Kn:
        case hal::DeviceBase::TypeNonVorelPhysicalDrive: {
            // The vendor word before the first blank is dropped.
            const std::string model = read("PhysicalDriveAttrModel");
            const std::size_t blank = model.find(' ');
            return blank == std::string::npos ? model : trim(model.substr(blank));
        }
        default:
            return {};
    }
}

std::string BasicFlashDeviceAccess::logBlock(const std::string& log) {
    if (log.empty()) return {};
    return "\tLog:\n\t  " + replaceAll(log, "\n", "\n\t  ") + "\n";
}

}  // namespace Corvex
