/*
 * Sends a firmware image, or just an activation, to a SEP by WRITE BUFFER, and holds the filter
 * that decides whether a device may be offered this. The visit checks the arguments, records the
 * SEP's identity in a SesDeviceEntry, sends its commands through one local helper that collects
 * their status in a shared result, and then polls the entry until the controller lists the SEP
 * again. The entry has to be built before the first command, because it holds what the controller
 * said about the SEP before the flash. Sending and waiting go on only while the result is still a
 * success.
 */
#include "varn/operations/flash/write_flash_ses_firmware.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "varn/commands/bmic_device.h"
#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/sep_controller_firmware_rules.h"
#include "varn/operations/flash/sep_flash_jobs.h"
#include "varn/operations/flash/write_buffer_flash.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {
namespace {

using Common::DebugFlash;
using DevicePtr = Common::shared_ptr<Core::Device>;

constexpr std::size_t kIdentifyLength = 3072;
constexpr std::int32_t kDefaultTransferSize = 4096;
constexpr std::uint8_t kModeWhole = 0x05;
constexpr std::uint8_t kModeDeferred = 0x0E;
constexpr std::uint8_t kModeActivate = 0x0F;
// Not sent as such: the visit turns it into a 0Eh download followed by a 0Fh activation.
constexpr std::uint8_t kModeTwoStep = 0xEF;
constexpr const char* kFlashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";
// The wait for the SEP after a flash: a first pause, then polls.
constexpr std::uint32_t kPollMs = 15000;
constexpr int kPolls = 25;
// 25 polls of 15 s make 375 s; the first pause is not counted. Only the log messages use this
// number, so it has to change together with the two above.
constexpr int kWaitSeconds = 375;

bool isAdapter(const Core::Device& device) { return device.hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"); }

// IDENTIFY PHYSICAL DRIVE of device `number` through the controller;
// answers whether the controller accepted it.
bool identify(const DevicePtr& controller, std::uint16_t number, std::vector<std::uint8_t>& reply) {
    // Clearing first means that a failed identify leaves no bytes of the previous device in a
    // vector the caller reuses.
    reply.assign(kIdentifyLength, 0);
    auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
    if (bmic == nullptr) return false;
    Common::copy_ptr<std::uint8_t> buffer(kIdentifyLength);
    if (!identifyPhysicalDrive(Core::OperationReturn(), controller, bmic, number, buffer, 0).isSuccess()) return false;
    std::memcpy(reply.data(), buffer.bytes(), std::min(kIdentifyLength, buffer.byteLength()));
    return true;
}

// Looks at the owner first and at the firmware rule last, and the first reason found is the one
// reported. An owner that is neither adapter nor array controller skips the state checks but still
// meets the firmware rule.
class WriteFlashSESFirmwareFilter : public SepOwnerFilter {
protected:
    Core::FilterReturn judge(const DevicePtr& device, const DevicePtr& owner) override {
        Core::FilterReturn verdict;
        const bool ownerIsAdapter = isAdapter(*owner);
        if (ownerIsAdapter) {
            if (!owner->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"))
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        } else if (owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            verdict = FilterOFAStatus(true).check(owner);
            // This assignment replaces the earlier verdict, so it may run only when that one was
            // available; otherwise the activation reason would be lost.
            if (verdict.available) verdict = FilterControllerStatus().check(owner);
        }
        if (verdict.available && !ownerIsAdapter &&
            device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP") &&
            !admitsSesFirmwareFlash(controllerFirmwareOf(arrayControllerFrom(owner).get())))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
        return verdict;
    }
};

// Modes sent with the caller's transfer size. 05h and 0Fh are missing because the visit handles
// them apart.
bool segmentedMode(std::uint8_t mode) {
    return mode == 0x01 || mode == 0x07 || mode == kModeDeferred || mode == kModeTwoStep;
}

}  // namespace

// ---- The SEP's place ----

SesDeviceEntry::SesDeviceEntry(Common::shared_ptr<Core::Device> sep) : device_(std::move(sep)) {
    if (!device_) return;
    const DevicePtr owner = findOwningController(device_->GetParent());
    // Stays true even if the identify below fails. The wait after the flash then has nothing to
    // match and runs through all its polls.
    behindArrayController_ = owner && !isAdapter(*owner);
    if (!behindArrayController_) return;
    auto* schemaSep = dynamic_cast<Schema::SEP*>(device_.get());
    const std::uint16_t number = schemaSep != nullptr
                                     ? schemaSep->GetDeviceNumber()
                                     : Common::toUInt16(device_->getAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    std::vector<std::uint8_t> reply;
    // An identity the controller did not give is no identity: nothing to
    // match against later.
    if (!identify(owner, number, reply)) return;
    const SepIdentity id = decodeSepIdentity(reply.data(), reply.size());
    // Kept before the place is checked, so a SEP without a usable connector or box can still be
    // found by its identifier.
    sasAddress_ = id.wwid;
    connector_ = id.port;
    box_ = id.box;
    if (connector_.empty() || box_ == 0) return;
    const DevicePtr controller = arrayControllerFrom(owner);
    if (controller &&
        controller->hasAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE") &&
        id.activePathValid) {
        alternateConnector_ = id.activePort;
        // FFh is stored as 0, which isPresentAgain takes as no alternate; it then compares the
        // ordinary connector and box.
        alternateBox_ = id.activeBox == 0xFF ? 0 : id.activeBox;
    }
}

bool SesDeviceEntry::isPresentAgain() {
    if (!behindArrayController_ || !device_) return false;
    const DevicePtr controller = findOwningController(device_->GetParent());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(controller.get());
    if (scsi == nullptr) return false;
    // Built anew on each call, so one poll does not reuse the map of the poll before.
    Core::SysMod::PhysicalDeviceMap devices(*scsi);
    std::vector<std::uint8_t> reply;
    for (auto address = devices.begin(6); address != devices.end(6); ++address) {
        if (!identify(controller, Interface::SysMod::GetDeviceNumber(*address), reply)) return false;
        const SepIdentity candidate = decodeSepIdentity(reply.data(), reply.size());
        // Without the test for empty, a SEP with no recorded identifier would match the first
        // candidate that has none either.
        if (!sasAddress_.empty() && candidate.wwid == sasAddress_) return true;
        if (connector_.empty() || box_ == 0 || candidate.box == 0 || candidate.port.empty()) continue;
        // Once an alternate is recorded, the ordinary place no longer counts. With alternate
        // connector B and box 3, a candidate whose active path is B, box 3 matches, while one
        // whose active path is B, box 2 does not, even if it stands at the recorded ordinary
        // place.
        if (!alternateConnector_.empty() && alternateBox_ != 0) {
            if (candidate.activePathValid && candidate.activePort == alternateConnector_ &&
                candidate.activeBox == alternateBox_)
                return true;
        } else if (candidate.port == connector_ && candidate.box == box_) {
            return true;
        }
    }
    return false;
}

// ---- The operation ----

void WriteFlashSESFirmware::awaitReturn(SesDeviceEntry& entry) {
    Common::debugLog(DebugFlash, "Waiting for device (max %d seconds)", kWaitSeconds);
    // Comes on top of the pause that opens each poll: the first look is 30 s after the flash and
    // the last at 390 s, not counting the time the identifies take.
    clock_->sleepMs(kPollMs);
    for (int poll = 0; poll < kPolls; ++poll) {
        clock_->sleepMs(kPollMs);
        if (entry.isPresentAgain()) return;
    }
    Common::debugLog(DebugFlash, "WARNING: Device did not answer ping after %d seconds!", kWaitSeconds);
}

Core::OperationReturn WriteFlashSESFirmware::visit(Schema::SEP& sep) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_SCSI_WRITE_BUFFER_MODE", &result);
    const std::uint8_t mode = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE")
                                  ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE"))
                                  : 0;
    // A missing mode was read as 0, so the buffer arguments are required in that case too and one
    // answer can report everything that is missing.
    if (mode != kModeActivate) requireBufferArguments(*this, result);
    const DevicePtr self = sep.SharedThis();
    const DevicePtr owner = findOwningController(self);
    const bool behindController = owner && !isAdapter(*owner);
    SesDeviceEntry entry(self);
    // Returns without finishWriteBufferFlash, unlike the failures further down.
    if (!result.isSuccess()) return result;

    const bool known = mode == kModeWhole || mode == kModeActivate || segmentedMode(mode);
    if (!known) {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    } else {
        FirmwareImage image;
        std::int32_t transferSize = kDefaultTransferSize;
        if (hasArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"))
            transferSize = Common::stringToInt(getArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"));
        const std::uint8_t bufferId = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID")
                                          ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID"))
                                          : 0;
        // An activation carries no image, so neither the buffer arguments nor the transfer size
        // are checked for it and the image stays empty.
        if (mode != kModeActivate && readBufferArguments(*this, image, result))
            checkWriteBufferLengths(image, mode == kModeWhole ? WriteBufferSend::Whole : WriteBufferSend::Segmented,
                                    transferSize, result);
        if (result.isSuccess()) {
            Common::debugLog(DebugFlash, "Flash started SCSI WRITE BUFFER - mode:0x%02X,ts:%d",
                             static_cast<unsigned>(mode), static_cast<int>(transferSize));
            auto* bytes = const_cast<std::uint8_t*>(image.bytes().data());
            const auto size = static_cast<std::uint32_t>(image.size());
            auto send = [&](std::uint8_t sent, std::uint8_t* data, std::uint32_t length, std::uint32_t segment,
                            std::uint8_t id) {
                FlashSESFirmware command(sent, data, length, segment, id);
                command.setClock(*clock_);
                publishCommandStatus(command, static_cast<SCSIDevice*>(&sep), result);
                return command.senseInformation();
            };
            // The length check has already seen the signed value. In activation mode it was not
            // checked, but there the segment length is not used.
            const auto segment = static_cast<std::uint32_t>(transferSize);
            if (mode == kModeActivate) {
                send(kModeActivate, nullptr, 0, 0, 0);
            } else if (mode == kModeTwoStep) {
                const std::uint32_t information = send(kModeDeferred, bytes, size, segment, bufferId);
                // The sense information is added for this one status only; other failures keep
                // just what the command published.
                if (result.hasAttributeValue("ATTR_NAME_STATUS", kFlashError)) {
                    result.setAttribute(Core::Attribute("ATTR_NAME_ADDITIONAL_STATUS",
                                                        Core::AttributeValue(std::to_string(information))));
                    Common::debugLog(DebugFlash, "%s", kFlashError);
                }
                // Activates only after the complete download succeeded, and with buffer ID 0
                // instead of the caller's.
                if (result.isSuccess()) send(kModeActivate, nullptr, 0, 0, 0);
            } else {
                // A whole image passes its own size as segment length, so it is not split. In mode
                // 07h, 10000 bytes at the default 4096 go as 4096, 4096 and 1808.
                send(mode, bytes, size, mode == kModeWhole ? size : segment, bufferId);
            }
            // Behind an adapter the entry has recorded nothing, so polling could not succeed and
            // would only use up the full time.
            if (result.isSuccess() && behindController) awaitReturn(entry);
        }
    }
    finishWriteBufferFlash(sep, result);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashSESFirmware::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    using enum WriteBufferSend;
    // Written in decimal: 14, 15 and 239 are 0Eh, 0Fh and EFh above. The list has to name the same
    // modes that the visit accepts.
    return writeBufferCapability(device, {{1, Segmented}, {5, Whole}, {7, Segmented}, {14, Segmented},
                                          {239, Segmented}, {15, NoData}});
}

Common::shared_ptr<Core::Filter> WriteFlashSESFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSESFirmwareFilter());
}

}  // namespace Operations
