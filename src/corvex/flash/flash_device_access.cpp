/*
 * Carries out the flash tasks' requests on a device through the storage API its node holds,
 * addressing the device by its unique id. The pointer is fetched anew in each call that uses it,
 * and a null one becomes a plain negative result: false, an empty string or an empty answer. The
 * re-check goes furthest: it refreshes the nodes around the device, rereads the device itself,
 * then looks at a controller's state, and the first step that fails supplies the returned text.
 */
#include "corvex/flash/flash_device_access.h"

#include <algorithm>
#include <exception>

#include "corvex/devices/device_base.h"
#include "corvex/devices/flash_device_base.h"

namespace Corvex {

void BridgeFlashDeviceAccess::reenumerate(hal::DeviceBase& device) { device.reenumerate(); }

namespace {

// As hal::DeviceBase::refresh: the children depth first, then the
// associates of the node; a device the storage API no longer finds is not
// asked.
void refreshPresent(hal::DeviceBase& node) {
    // The recursion comes before the presence test, so the nodes below an absent child are still
    // visited. The node passed in is not refreshed here; reread does that afterwards through
    // RereadDevice.
    for (hal::DeviceBase* child : node.getChildren()) {
        refreshPresent(*child);
        hal::StorageApiInterface* api = child->getStorageApi();
        if (api != nullptr && api->IsDevicePresent(child->getUniqueId())) api->Refresh(child->getUniqueId());
    }
    // Associates are refreshed without descending into them, so two nodes that list each other as
    // associates cannot cause endless recursion.
    for (hal::DeviceBase* associate : node.getAssociates()) {
        hal::StorageApiInterface* api = associate->getStorageApi();
        if (api != nullptr && api->IsDevicePresent(associate->getUniqueId())) api->Refresh(associate->getUniqueId());
    }
}

}  // namespace

std::string BridgeFlashDeviceAccess::reread(hal::DeviceBase& device) {
    hal::StorageApiInterface* api = device.getStorageApi();
    if (api == nullptr) return "no storage interface";
    std::string failures;
    try {
        refreshPresent(device);
        if (!api->RereadDevice(device.getUniqueId(), failures)) return failures;
    } catch (const std::exception& failure) {
        // An exception during the refresh skips the remaining nodes and the RereadDevice call.
        return failure.what();
    }
    // Checked last because a controller can pass the reread and still report a communication error
    // as its state.
    if (device.isType(hal::DeviceBase::TypeArrayController) &&
        device.getAttribute(api->CtrlAttrState) == api->CtrlAttrStateValueCommunicationError) {
        return "its state reads " + api->CtrlAttrStateValueCommunicationError;
    }
    return {};
}

bool BridgeFlashDeviceAccess::isDevicePresent(const hal::DeviceBase& device) {
    hal::StorageApiInterface* api = device.getStorageApi();
    return api != nullptr && api->IsDevicePresent(device.getUniqueId());
}

hal::RequestAnswer BridgeFlashDeviceAccess::lostByFailedRead(const hal::DeviceBase& device) {
    hal::StorageApiInterface* api = device.getStorageApi();
    return api != nullptr ? api->LostByFailedRead(device.getUniqueId()) : hal::RequestAnswer();
}

bool BridgeFlashDeviceAccess::pauseBackgroundActivity(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    return api != nullptr && api->BMIC_PauseBackgroundActivity(controller.getUniqueId());
}

bool BridgeFlashDeviceAccess::resumeBackgroundActivity(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    return api != nullptr && api->BMIC_ResumeBackgroundActivity(controller.getUniqueId());
}

bool BridgeFlashDeviceAccess::resumeBackgroundActivityIfFree(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    // A thread inside the storage API holds its lock (and the storage
    // library's below it) for as long as its command lasts.
    if (api == nullptr || api->tryLock() != 0) return false;
    bool resumed = false;
    try {
        // A standard exception ends here as false, so that control still reaches unlock; leaving
        // with the lock held would block other threads that need the storage API.
        resumed = api->BMIC_ResumeBackgroundActivity(controller.getUniqueId());
    } catch (const std::exception&) {
    }
    api->unlock();
    return resumed;
}

bool BridgeFlashDeviceAccess::backgroundActivityRuns(hal::DeviceBase& controller) {
    hal::StorageApiInterface* api = controller.getStorageApi();
    return api != nullptr && api->BackgroundActivityRuns(controller.getUniqueId());
}

bool BridgeFlashDeviceAccess::inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer,
                                         std::uint32_t& length) {
    hal::StorageApiInterface* api = device.getStorageApi();
    std::uint64_t answered = length;
    const bool ok = api != nullptr && api->SCSI_InquiryVPD(device.getUniqueId(), page, buffer, answered);
    // The count is capped at the caller's room: with room for 64 bytes, a reported 96 gives 64 and
    // a reported 20 stays 20. The cap also makes the narrowing to 32 bits lossless. A failure
    // gives 0.
    length = ok ? static_cast<std::uint32_t>(std::min<std::uint64_t>(answered, length)) : 0;
    return ok;
}

std::string BridgeFlashDeviceAccess::getModel(const hal::DeviceBase& device) {
    return device.getStorageApi() ? device.getModel() : std::string();
}

std::string BridgeFlashDeviceAccess::describe(const hal::DeviceBase& device) { return device.toString(); }

void BridgeFlashDeviceAccess::appendLog(hal::DeviceBase& device, const std::string& text) {
    // The pointer form of the cast gives null for a node that is not flashable, where a reference
    // cast would throw.
    if (auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(&device)) flashable->write(text.c_str());
}

}  // namespace Corvex
