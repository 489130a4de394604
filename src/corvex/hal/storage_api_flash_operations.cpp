// The bridge's operations on a whole controller or enclosure processor: the
// library's controller and SEP flash operations, its background-activity
// operation (with hot-plug events), BMIC Pause and Resume Background
// Activity (98h, 99h), and the controller's boot-strap bytes through the I2C
// diagnostic command. Each answers true or false; the reasons go to the
// bridge trace.
#include <cstdint>
#include <mutex>
#include <string>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/command/i2c_device.h"
#include "corvex/hal/command/scsi_command_base.h"
#include "corvex/hal/command/scsi_request_support.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/common_lock.h"
#include "varn/commands/background_activity.h"
#include "varn/commands/bmic_device.h"
#include "varn/commands/bmic_traits.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/scsi_request.h"
#include "varn/common/operation_return.h"
#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/sep_flash_jobs.h"

namespace hal {
namespace {

// These names and values reach the library as plain text. The OPERATION names go to
// libraryOperation, whose empty answer makes the methods below return false, so a misspelt name
// compiles and shows up only at run time.
constexpr const char* OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE = "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE";
constexpr const char* OPERATION_WRITE_FLASH_SEP_FIRMWARE = "OPERATION_WRITE_FLASH_SEP_FIRMWARE";
constexpr const char* OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE = "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE";
constexpr const char* OPERATION_WRITE_BMIC_COMMAND = "OPERATION_WRITE_BMIC_COMMAND";
constexpr const char* OPERATION_WRITE_SCSI_COMMAND = "OPERATION_WRITE_SCSI_COMMAND";
constexpr const char* ATTR_NAME_BUFFER_ADDRESS = "ATTR_NAME_BUFFER_ADDRESS";
constexpr const char* ATTR_NAME_BUFFER_SIZE = "ATTR_NAME_BUFFER_SIZE";
constexpr const char* ATTR_NAME_UNIQUE_ID = "ATTR_NAME_UNIQUE_ID";
constexpr const char* ATTR_NAME_FLASH_TYPE = "ATTR_NAME_FLASH_TYPE";
constexpr const char* ATTR_VALUE_FLASH_TYPE_SERIAL = "ATTR_VALUE_FLASH_TYPE_SERIAL";
constexpr const char* ATTR_NAME_RESET_SEP = "ATTR_NAME_RESET_SEP";
constexpr const char* ATTR_VALUE_RESET_SEP_FALSE = "ATTR_VALUE_RESET_SEP_FALSE";
constexpr const char* ATTR_NAME_BACKGROUND_ACTIVITY_STATE = "ATTR_NAME_BACKGROUND_ACTIVITY_STATE";
constexpr const char* ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
constexpr const char* ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";
constexpr const char* ATTR_NAME_DISABLE_HOTPLUG_EVENTS = "ATTR_NAME_DISABLE_HOTPLUG_EVENTS";
constexpr const char* ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE = "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE";
constexpr const char* ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE = "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE";

constexpr std::uint8_t i2cReadOpcode = 0x26;
constexpr std::uint8_t i2cWriteOpcode = 0x27;
// Bytes of sense data a raw request has room for; the area is a local array of the sending method.
constexpr std::uint32_t senseAreaSize = 32;

// The image's place in this process's memory, as the library reads it.
std::string addressText(const std::uint8_t* image) {
    // Writes the address as a decimal number, so an image at 0x1000 becomes "4096". Only the
    // number is passed, not the bytes, so the image has to stay in place until the operation has
    // returned.
    return std::to_string(reinterpret_cast<std::uintptr_t>(image));
}

Core::AttributeValue text(const std::string& value) { return Core::AttributeValue(value); }

}  // namespace

// Hands the whole image to the library in one operation, by address and size, and returns its
// success. What the result says about the failure and about how far the image got is kept under
// the caller's uniqueId, for LastCommandFailure, LastCommandAnswer and LastDownloadReach to read
// afterwards.
bool StorageApiVarn::FlashController(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size) {
    Corvex::CommonLock lock(this);
    // The last failure is forgotten before the first early return, so that a flash that finds no
    // device or no operation does not leave an older flash's reason to be read as its own.
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    // The library's own identifier is used in trace lines and labels; the bridge's records stay
    // keyed by the uniqueId the caller passed.
    const std::string id = libraryAttributeText(device, ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " Vorel Flash";
    bridgeTrace("\n%u: Sending request to device %s\n", traceThreadId(), id.c_str());
    OperationPtr operation = libraryOperation(device, OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE);
    if (!operation) return false;
    const Core::OperationReturn result =
        performLibraryOperation(device, operation,
                                {{ATTR_NAME_BUFFER_ADDRESS, text(addressText(image))},
                                 {ATTR_NAME_BUFFER_SIZE, text(std::to_string(size))}});
    traceOperationReturn(result, label, 0);
    // Runs for success as well as failure, because both change what the bridge remembers of the
    // device's last download.
    keepImageReach(uniqueId, result);
    return result.isSuccess();
}

// Shared end of FlashController and FlashSEP: turns the library's result into the same records
// that the segmented downloads leave. The caller must hold the bridge lock, as none is taken here.
void StorageApiVarn::keepImageReach(const std::string& uniqueId, const Core::OperationReturn& result) {
    RequestAnswer answer = answerOfOperation(result);
    answer.text = describeFailedOperation(result);
    // Clears the failure records on success and fills them otherwise. The reach stored next is
    // {true, true, false} for a success, {true, false, false} for a failure, and the default value
    // when the library says the image was not taken. The third flag stays false here because a
    // library result is not sorted into answered and unanswered commands as downloadReach does.
    keepCommandFailure(uniqueId, result.isSuccess(), answer.text, answer);
    // Failed with the image not taken: nothing reached the device whole.
    lastDownloads[uniqueId] =
        result.hasAttributeValue(Operations::ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN,
                                 Operations::ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE)
            ? DownloadReach()
            : DownloadReach{true, result.isSuccess(), false};
}

// Needs two devices: the enclosure processor that takes the image and the controller above it that
// offers the operation. If either is not found, nothing is sent and the answer is false.
bool StorageApiVarn::FlashSEP(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size) {
    Corvex::CommonLock lock(this);
    // A mark from an earlier flash must not outlive the start of a new one; it is set again below
    // only if this flash earns it.
    unconfirmedSepSaves.erase(uniqueId);
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    DevicePtr sep = findLibraryDevice(uniqueId);
    if (!sep) return false;
    DevicePtr controller = findControllerParent(uniqueId);
    if (!controller) return false;
    const std::string id = libraryAttributeText(sep, ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " SEP Flash";
    bridgeTrace("\n%u: Sending%s request to device %s via %s\n", traceThreadId(), label.c_str(), id.c_str(),
                libraryAttributeText(controller, ATTR_NAME_UNIQUE_ID).c_str());
    // The controller offers the operation; it is performed on the SEP.
    OperationPtr operation = libraryOperation(controller, OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    if (!operation) return false;
    // The operation object comes from the controller, yet the device argument and the unique id
    // attribute both name the SEP. Swapping the device for the controller would aim the operation
    // at the wrong target. The reset attribute is passed as false, so the request does not ask for
    // a SEP reset.
    const Core::OperationReturn result =
        performLibraryOperation(sep, operation,
                                {{ATTR_NAME_BUFFER_ADDRESS, text(addressText(image))},
                                 {ATTR_NAME_BUFFER_SIZE, text(std::to_string(size))},
                                 {ATTR_NAME_UNIQUE_ID, text(id)},
                                 {ATTR_NAME_FLASH_TYPE, text(ATTR_VALUE_FLASH_TYPE_SERIAL)},
                                 {ATTR_NAME_RESET_SEP, text(ATTR_VALUE_RESET_SEP_FALSE)}});
    traceOperationReturn(result, label, 0);
    keepImageReach(uniqueId, result);
    // A flash can succeed while the library reports that the save was not confirmed. The method
    // still returns true in that case, so a caller that cares has to ask IsSEPSaveConfirmed as
    // well.
    if (result.isSuccess() && result.hasAttributeValue(Operations::ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED,
                                                       Operations::ATTR_VALUE_FIRMWARE_SAVE_UNCONFIRMED_TRUE)) {
        unconfirmedSepSaves.insert(uniqueId);
    }
    return result.isSuccess();
}

// True means only that no unconfirmed save is on record. A SEP that was never flashed, or whose
// last flash failed, also answers true, so the question makes sense only after FlashSEP has
// returned true.
bool StorageApiVarn::IsSEPSaveConfirmed(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    return unconfirmedSepSaves.count(uniqueId) == 0;
}

// Common body of the pause and resume calls below, which differ only in the flag. One library
// operation changes both background activity and hot-plug events, so the two are switched
// together.
bool StorageApiVarn::setBackgroundActivity(const std::string& uniqueId, bool enable) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    const std::string id = libraryAttributeText(device, ATTR_NAME_UNIQUE_ID);
    const std::string label = id + (enable ? " Resuming Background Activity and Hotplug Events "
                                           : " Pausing Background Activity and Hotplug Events ");
    bridgeTrace("\n%u: Sending%s request to device %s\n", traceThreadId(), label.c_str(), id.c_str());
    OperationPtr operation = libraryOperation(device, OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE);
    if (!operation) return false;
    // The two attributes run in opposite senses: the first names the state wanted, the second says
    // whether hot-plug events are disabled. Resuming (enable true) therefore sends ENABLE with
    // DISABLE_HOTPLUG_EVENTS false, and pausing sends DISABLE with it true.
    const Core::OperationReturn result = performLibraryOperation(
        device, operation,
        {{ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
          text(enable ? ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE : ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE)},
         {ATTR_NAME_DISABLE_HOTPLUG_EVENTS,
          text(enable ? ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE : ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE)}});
    traceOperationReturn(result, label, 0);
    return result.isSuccess();
}

bool StorageApiVarn::PauseBackgroundActivityAndHotplugEvents(const std::string& uniqueId) {
    return setBackgroundActivity(uniqueId, false);
}

bool StorageApiVarn::ResumeBackgroundActivityAndHotplugEvents(const std::string& uniqueId) {
    return setBackgroundActivity(uniqueId, true);
}

// Sends the controller command directly instead of the library's background-activity operation,
// and leaves hot-plug events out of it. Before sending, it records the controller's address key,
// which BackgroundActivityRuns needs later.
bool StorageApiVarn::BMIC_PauseBackgroundActivity(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    // A device that is not a BMICDevice has no such key; the command is still tried, but no
    // address is recorded for it.
    if (auto* controller = dynamic_cast<BMICDevice*>(device.get())) {
        // The address map has its own small lock because BackgroundActivityRuns reads it without
        // holding the bridge lock.
        const std::lock_guard<std::mutex> hold(activityAddressesLock);
        // Stored before the command goes out and whatever its result, so the state can be asked
        // for while the command is still under way.
        activityAddresses[uniqueId] = controller->targetRetryKey();
    }
    NoTransferControllerCommand<PauseBackgroundActivityTrait> command;
    return sendBmicCommand(device, command, OPERATION_WRITE_BMIC_COMMAND, "Pause Background Activity");
}

// The counterpart of the pause. The recorded address is left in place, so BackgroundActivityRuns
// can still answer for the controller after the resume.
bool StorageApiVarn::BMIC_ResumeBackgroundActivity(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    NoTransferControllerCommand<ResumeBackgroundActivityTrait> command;
    return sendBmicCommand(device, command, OPERATION_WRITE_BMIC_COMMAND, "Resume Background Activity");
}

// Tells whether the last known state of the controller is Running, without sending a command
// itself. It does not take the bridge lock, so it need not wait for a long operation that holds
// it. False covers several cases: no pause was ever sent through this bridge, the key is empty, or
// the state is anything other than Running. It must not be read as proof of a pause.
bool StorageApiVarn::BackgroundActivityRuns(const std::string& uniqueId) {
    std::string address;
    {
        const std::lock_guard<std::mutex> hold(activityAddressesLock);
        const auto found = activityAddresses.find(uniqueId);
        if (found == activityAddresses.end()) return false;
        // The key is copied out so that the map's lock is released before the state is looked up.
        address = found->second;
    }
    return !address.empty() && Common::lastBackgroundActivity(address) == Common::BackgroundActivity::Running;
}

// Builds the I2C read descriptor and sends it as a raw request, so no library operation name is
// involved. The reply lands directly in the caller's buffer, which must hold the bytes asked for.
bool StorageApiVarn::I2C_ReadBootStrap(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t size) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    const std::string id = libraryAttributeText(device, ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " Vorel Read Boot Strap ";
    bridgeTrace("\n%u: Sending%srequest to device %s\n", traceThreadId(), label.c_str(), id.c_str());
    ReadI2CDevice read(i2cReadOpcode);
    // The descriptor and the transfer length on the next line both keep the low 16 bits of size,
    // so that the command and its data area agree: 256 stays 256 in both.
    read.setRead(static_cast<std::uint16_t>(size));
    SCSIRequestSupport support(read, SCSIRequestSupport::directionIn, buffer, size & 0xFFFF);
    Interface::SysMod::Command::SCSIRequest request;
    // The request refers to this array, so it has to live until sendScsiRequest has returned.
    std::uint8_t sense[senseAreaSize] = {};
    support.fillRequest(request, sense, senseAreaSize);
    return sendScsiRequest(device, request, label, 0, nullptr);
}

// Unlike the read, this goes out as a library SCSI write operation with a typed data-out command.
bool StorageApiVarn::I2C_WriteBootStrap(const std::string& uniqueId, const std::uint8_t* buffer, std::uint64_t size,
                                        std::uint64_t offset) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return false;
    const std::string id = libraryAttributeText(device, ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " Vorel Write Boot Strap ";
    bridgeTrace("\n%u: Sending%srequest to device %s\n", traceThreadId(), label.c_str(), id.c_str());
    // A bare cast would turn an offset of 65540 into 4, a valid place near the start of the area.
    // Offsets past the end are therefore replaced by the area size, which lies outside it.
    WriteI2CDevice write(i2cWriteOpcode);
    // Offsets beyond the area are refused whole, not cut to 16 bits.
    write.setWrite(offset > bootStrapAreaSize ? std::uint16_t{bootStrapAreaSize} : static_cast<std::uint16_t>(offset),
                   static_cast<std::uint16_t>(size));
    // The cast only satisfies the command's parameter type; the data direction is out, from the
    // buffer to the device.
    ScsiDataCommand<SCSIRequestSupport::directionOut> command(write, const_cast<std::uint8_t*>(buffer), size & 0xFFFF);
    return sendScsiCommand(device, command, OPERATION_WRITE_SCSI_COMMAND, label, write.getCDB(), write.getCDBLength());
}

}  // namespace hal
