/*
 * Flashes an NVMe drive and describes the arguments for it. The owning controller decides the
 * route: native NVMe commands, or the operating system's firmware requests on the drive's device
 * node. flashNvmeDrive settles route, action and slot, downloads the image if the action replaces
 * firmware, and commits only while the result is a success. Each command leaves its outcome in
 * request_, which publishNvmeCommandStatus turns into status attributes, and the commit's status
 * word then selects the reset advice. nvmeFlashCapabilities filters actions by the same route and
 * support rules, so the two have to change together.
 */
#include "varn/operations/flash/nvme_firmware_flash.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "varn/commands/device_access.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/device_node.h"

namespace Operations {
namespace {

struct CommitAction {
    const char* text;
    std::uint32_t code;
};
// The first entry doubles as the fallback of nvmeCommitActionText, so code 0 has to stay in front.
// The table order is also the order in which nvmeFlashCapabilities lists the actions.
constexpr std::array<CommitAction, 6> kCommitActions = {{
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE", 0},
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET", 1},
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET", 2},
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET", 3},
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE", 256},
    {"ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE", 512},
}};

constexpr const char* kActionArgument = "ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION";
constexpr const char* kSlotArgument = "ATTR_NAME_NVME_FIRMWARE_SLOT";
constexpr const char* kResetRequired = "ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW";
constexpr const char* kNoResetSupport = "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE";
constexpr std::uint8_t kImageDownload = 0x11;
constexpr std::uint8_t kFirmwareCommit = 0x10;
constexpr std::uint32_t kChunkWords = 1024;
constexpr std::uint32_t kCommitTimeout = 60;
constexpr std::uint32_t kRequestTimeout = 30;
constexpr std::uint16_t kPowerCycleStatus = 0x111;
constexpr std::uint32_t kErrorInvalidData = 13;

bool isReplacing(std::uint32_t code) { return code == 0 || code == 1 || code == 512; }
bool isOperatingSystemAction(std::uint32_t code) { return code == 256 || code == 512; }
// Needed besides nvmeCommitActionCode, whose 0 for an unknown text looks the same as the valid
// action 0. Without this test a misspelt action could start a download.
bool isKnownAction(const std::string& text) {
    for (const CommitAction& action : kCommitActions)
        if (text == action.text) return true;
    return false;
}

void publish(Core::OperationReturn& result, const char* name, const std::string& value) {
    publishAttribute(&result, Core::Attribute(name, Core::AttributeValue(value)), true);
}

Common::shared_ptr<Core::Device> owningController(Core::Device& drive) { return findOwningController(drive.SharedThis()); }

bool usesOperatingSystem(const Common::shared_ptr<Core::Device>& controller) {
    return controller && controller->hasAttributeValue("ATTR_NAME_NVME_DATA_EXTRACTION_METHOD",
                                                       "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK");
}

// The storage stack's request header and block.
void fillFirmwareRequest(std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t function,
                         std::uint32_t flags, std::uint32_t dataLength) {
    // The request block lies directly behind the header, the data at kFirmwareRequestDataOffset.
    // The length given to the header covers what follows the header, not the whole buffer. The
    // data area itself is left to the caller.
    platform::SrbIoControl header{};
    Interface::SysMod::Command::fillMiniportHeader(header, "FIRMWARE", kRequestTimeout, platform::kIoctlScsiMiniportFirmware,
                                          bufferLength - static_cast<std::uint32_t>(sizeof header));
    std::memcpy(buffer, &header, sizeof header);
    platform::FirmwareRequestBlock block{};
    block.version = 1;
    block.size = sizeof block;
    block.function = function;
    block.flags = flags;
    block.dataBufferOffset = platform::kFirmwareRequestDataOffset;
    block.dataBufferLength = dataLength;
    std::memcpy(buffer + sizeof header, &block, sizeof block);
}

// One firmware request on the node: the I/O control succeeds and the
// header's return code is 0. The return code, into returnCode (0 when no
// answer came). An answer shorter than the header is a failed request:
// lowLevelStatus 13 (invalid data), left alone otherwise.
bool sendFirmwareRequest(Interface::SysMod::DeviceNode& node, std::vector<std::uint8_t>& buffer,
                         std::uint32_t& returnCode, std::uint32_t& lowLevelStatus) {
    std::uint32_t returned = 0, error = 0;
    // Cleared first, so a caller that looks for a particular code after a failure doesn't read a
    // stale one.
    returnCode = 0;
    auto length = static_cast<std::uint32_t>(buffer.size());
    if (!platform::storageIo().ioControl(node.handle(), platform::kIoctlScsiMiniport, buffer.data(), length,
                                         buffer.data(), length, returned, error))
        return false;
    // Without the header back, its return code is the request's own 0.
    if (returned < sizeof(platform::SrbIoControl)) {
        lowLevelStatus = kErrorInvalidData;
        return false;
    }
    std::memcpy(&returnCode, buffer.data() + offsetof(platform::SrbIoControl, returnCode), sizeof returnCode);
    return returnCode == platform::kFirmwareStatusSuccess;
}

Common::shared_ptr<Core::Capability> numericClass(const char* name) {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
}

}  // namespace

std::uint32_t nvmeCommitActionCode(const std::string& text) {
    for (const CommitAction& action : kCommitActions)
        if (text == action.text) return action.code;
    return 0;
}

std::string nvmeCommitActionText(std::uint32_t code) {
    for (const CommitAction& action : kCommitActions)
        if (code == action.code) return action.text;
    return kCommitActions[0].text;
}

std::uint32_t defaultNvmeCommitActionCode(const Common::shared_ptr<Core::Device>& drive) {
    return drive && usesOperatingSystem(findOwningController(drive)) ? 512 : 0;
}

// ---- Commands ---------------------------------------------------------------

NVMEFirmwareDownload::NVMEFirmwareDownload(const std::uint8_t* image, std::uint32_t words, std::uint32_t chunkWords)
    : image_(image), words_(words), chunkWords_(chunkWords) {}

// Walks the image by dwords. With 2500 dwords and pieces of 1024 the counts are 1024, 1024 and
// 452, at offsets 0, 1024 and 2048. An image of 0 dwords sends nothing and succeeds. chunkWords_
// must not be 0, or done would never advance.
bool NVMEFirmwareDownload::send(NVMEDevice& device) {
    request_.direction = DataOut;
    request_.command[0] = kImageDownload;
    for (std::uint32_t done = 0; done < words_;) {
        std::uint32_t n = words_ - done < chunkWords_ ? words_ - done : chunkWords_;
        auto* chunk = const_cast<std::uint8_t*>(image_) + std::size_t(done) * 4;
        request_.data = chunk;
        request_.dataLength = n * 4;
        // The piece's address goes into the command in two halves: 0x123456000 puts 0x23456000 in
        // dword 6 and 1 in dword 7.
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(chunk));
        setCommandDword(6, static_cast<std::uint32_t>(address));
        setCommandDword(7, static_cast<std::uint32_t>(address >> 32));
        setCommandDword(9, n * 4);
        setCommandDword(10, n - 1);  // dwords, zero-based
        setCommandDword(11, done);   // offset in dwords
        if (!device.send(*this)) return false;
        done += n;
    }
    return true;
}

WindowsSDK10NVMEFirmwareDownload::WindowsSDK10NVMEFirmwareDownload(std::string path, const std::uint8_t* image,
                                                                   std::uint32_t words, std::uint32_t chunkWords)
    : NVMEFirmwareDownload(image, words, chunkWords), path_(std::move(path)) {}

// The second attempt runs only when the first returns false, and repeats the whole image on a
// newly opened node. The device argument isn't used, because the requests go to path_.
bool WindowsSDK10NVMEFirmwareDownload::send(NVMEDevice&) {
    return attempt(platform::kFirmwareRequestFlagFirstSegment, platform::kFirmwareRequestFlagLastSegment) ||
           attempt(0, 0);
}

bool WindowsSDK10NVMEFirmwareDownload::attempt(std::uint32_t firstFlag, std::uint32_t lastFlag) {
    // Forgets what a failed first attempt left here; otherwise its 13 would be published even if
    // the second attempt failed for another reason.
    request_.lowLevelStatus = 0;
    Interface::SysMod::DeviceNode node(path_, false);
    if (!node.isOpen()) return false;
    const std::uint32_t chunkBytes = chunkWords_ * 4;
    // Rounds down to a multiple of 8: 4096 stays 4096, while 1023 dwords (4092 bytes) would give
    // 4088. chunkWords_ must be at least 2, since 1 dword rounds to 0 and the offset would stand
    // still.
    const std::uint32_t segmentSize = chunkBytes & ~7u;
    // Size and offset need 64 bits: in an image of 4294967292 bytes the last segment starts at
    // 4294963200, and adding 4096 to that in 32 bits would wrap to 0 and start over.
    const std::uint64_t imageBytes = std::uint64_t(words_) * 4;
    const std::uint32_t dataLength = chunkBytes + sizeof(platform::StorageFirmwareDownload);
    std::vector<std::uint8_t> buffer(platform::kFirmwareRequestDataOffset + dataLength);
    for (std::uint64_t offset = 0; offset < imageBytes; offset += segmentSize) {
        // The answer to the previous segment came back in this same buffer, and a short last
        // segment doesn't fill it, so old bytes are cleared before the request is built again.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::uint64_t remaining = imageBytes - offset;
        // For 10000 bytes in segments of 4096 the offsets are 0, 4096 and 8192, with lengths 4096,
        // 4096 and 1808. A remainder of exactly one segment counts as last, so no empty segment
        // follows.
        const bool last = remaining <= segmentSize;
        std::uint32_t flags = platform::kFirmwareRequestFlagController | (offset == 0 ? firstFlag : 0);
        if (last) flags = platform::kFirmwareRequestFlagController | lastFlag;
        auto length = static_cast<std::uint32_t>(last ? remaining : segmentSize);
        fillFirmwareRequest(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                            platform::kFirmwareFunctionDownload, flags, dataLength);
        platform::StorageFirmwareDownload record{};
        record.version = 1;
        record.size = sizeof record;
        record.offset = offset;
        record.bufferSize = length;
        std::uint8_t* at = buffer.data() + platform::kFirmwareRequestDataOffset;
        std::memcpy(at, &record, sizeof record);
        std::memcpy(at + sizeof record, image_ + offset, length);
        std::uint32_t returnCode = 0;
        if (!sendFirmwareRequest(node, buffer, returnCode, request_.lowLevelStatus)) return false;
    }
    return true;
}

NVMEFirmwareCommit::NVMEFirmwareCommit(std::uint32_t action, std::uint8_t slot, std::uint32_t timeoutSeconds)
    : action_(action), slot_(slot), timeoutSeconds_(timeoutSeconds) {}

bool NVMEFirmwareCommit::send(NVMEDevice& device) {
    request_.timeout = timeoutSeconds_;
    request_.direction = NoData;
    request_.command[0] = kFirmwareCommit;
    // Slot 2 with action 1 gives 2 | 1 << 3 = 10. The masks would turn 256 and 512 into action 0,
    // so flashNvmeDrive lets only codes 0 to 3 reach this route.
    setCommandDword(10, (slot_ & 0x07u) | (action_ & 0x03u) << 3);
    return device.send(*this);
}

WindowsSDK10NVMEFirmwareCommit::WindowsSDK10NVMEFirmwareCommit(std::string path, std::uint8_t slot,
                                                               std::uint32_t timeoutSeconds)
    : NVMEFirmwareCommit(256, slot, timeoutSeconds), path_(std::move(path)) {}

bool WindowsSDK10NVMEFirmwareCommit::send(NVMEDevice&) {
    Interface::SysMod::DeviceNode node(path_, false);
    if (!node.isOpen()) return false;
    std::vector<std::uint8_t> buffer(platform::kFirmwareRequestDataOffset + sizeof(platform::StorageFirmwareActivate));
    fillFirmwareRequest(buffer.data(), static_cast<std::uint32_t>(buffer.size()), platform::kFirmwareFunctionActivate,
                        platform::kFirmwareRequestFlagController, sizeof(platform::StorageFirmwareActivate));
    platform::StorageFirmwareActivate record{};
    record.version = 1;
    record.size = sizeof record;
    record.slotToActivate = slot_;
    std::memcpy(buffer.data() + platform::kFirmwareRequestDataOffset, &record, sizeof record);
    std::uint32_t returnCode = 0;
    if (sendFirmwareRequest(node, buffer, returnCode, request_.lowLevelStatus)) return true;
    // Translated into an NVMe status word so that flashNvmeDrive can decode both routes in one
    // place. The call still counts as failed, and other return codes leave the NVMe status as it
    // was.
    if (returnCode == platform::kFirmwareStatusPowerCycleRequired) request_.nvmeStatus = kPowerCycleStatus;
    return false;
}

// A result that has already failed returns true without sending anything, so the return value
// alone doesn't prove that the command ran; flashNvmeDrive tests the result before it commits.
bool publishNvmeCommandStatus(NVMECommand& command, Core::Device& drive, Core::OperationReturn& result) {
    if (!result.isSuccess()) return true;
    auto* nvme = dynamic_cast<NVMEDevice*>(&drive);
    if (nvme != nullptr && command.execute(*nvme)) return true;
    // The two reports exclude each other. With a low-level status no NVMe status word is
    // published, and flashNvmeDrive then skips the reset advice.
    if (command.lowLevelStatus() != 0) {
        publish(result, "ATTR_NAME_LOW_LEVEL_STATUS", Common::toString<std::int32_t>(std::int32_t(command.lowLevelStatus())));
    } else {
        const std::string word = Common::toString<unsigned short>(command.commandStatus());
        publish(result, "ATTR_NAME_SCSI_COMMAND_STATUS", word);
        publish(result, "ATTR_NAME_NVME_COMMAND_STATUS", word);
    }
    publish(result, "ATTR_NAME_STATUS", ATTR_VALUE_STATUS_FAILURE);
    return false;
}

// ---- The flash ----------------------------------------------------------------

Core::OperationReturn flashNvmeDrive(const Core::DeviceOperation& operation, Core::Device& drive) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = owningController(drive);
    if (!controller) return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    const bool system = usesOperatingSystem(controller);
    std::string path;
    if (system) {
        if (!drive.hasAttribute("ATTR_NAME_DEVICE_NODE_NAME"))
            return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
        path = drive.getAttributeString("ATTR_NAME_DEVICE_NODE_NAME");
    }
    // Tested up front for both routes: publishNvmeCommandStatus needs an NVMEDevice even when the
    // command itself talks to the device node.
    if (dynamic_cast<NVMEDevice*>(&drive) == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");

    std::string actionText = nvmeCommitActionText(system ? 512 : 0);
    if (operation.hasArgument(kActionArgument)) actionText = operation.getArgument(kActionArgument);
    const std::uint32_t action = nvmeCommitActionCode(actionText);
    // An action is refused if its text is unknown, if it is 3 and the drive reports no activation
    // without reset, or if it belongs to the other route, such as code 1 with the operating
    // system.
    if (!isKnownAction(actionText) ||
        (action == 3 && drive.hasAttributeValue("ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT", kNoResetSupport)) ||
        system != isOperatingSystemAction(action))
        return Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);

    std::uint8_t slot = system ? 1 : 0;
    if (operation.hasArgument(kSlotArgument)) {
        // Natively the slot has three bits: a larger one would name another slot.
        std::int64_t asked = parseByteCount(operation.getArgument(kSlotArgument));
        if (!system && (asked < 0 || asked > 7)) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, kSlotArgument, &result);
            return result;
        }
        slot = Common::stringToUInt8(operation.getArgument(kSlotArgument));
    }

    if (isReplacing(action)) {
        if (!operation.hasArgument("ATTR_NAME_BUFFER_ADDRESS")) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
            return result;
        }
        if (!operation.hasArgument("ATTR_NAME_BUFFER_SIZE")) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
            return result;
        }
        // The download command keeps a bare pointer into this image, so the image has to stay
        // alive until the send has returned.
        FirmwareImage image;
        if (!readBufferArguments(operation, image, result)) return result;
        // Lengths are counted in dwords from here on: 4098 bytes would become 1024 dwords and lose
        // the last 2 bytes.
        if (image.size() % 4 != 0) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
            return result;
        }
        Common::debugLog(Common::DebugFlash, "NVMe Download transfer size = %u B", unsigned(kChunkWords * 4));
        const auto words = static_cast<std::uint32_t>(image.size() / 4);
        if (system) {
            WindowsSDK10NVMEFirmwareDownload download(path, image.bytes().data(), words, kChunkWords);
            publishNvmeCommandStatus(download, drive, result);
        } else {
            NVMEFirmwareDownload download(image.bytes().data(), words, kChunkWords);
            publishNvmeCommandStatus(download, drive, result);
        }
    }
    // The downloads above report only through the result. Going on after a failed one would commit
    // a slot whose image is incomplete.
    if (!result.isSuccess()) return result;

    Common::debugLog(Common::DebugFlash, "NVMe Commit action = %u, slot = %u", unsigned(action), unsigned(slot));
    bool committed;
    std::uint16_t status = 0;
    if (system) {
        WindowsSDK10NVMEFirmwareCommit commit(path, slot, kCommitTimeout);
        committed = publishNvmeCommandStatus(commit, drive, result);
        status = commit.commandStatus();
    } else {
        NVMEFirmwareCommit commit(action, slot, kCommitTimeout);
        committed = publishNvmeCommandStatus(commit, drive, result);
        status = commit.commandStatus();
    }
    // A success publishes reset advice just for actions 1, 2 and 3; action 0 activates nothing,
    // and the operating system's actions publish none.
    if (committed) {
        if (action == 1 || action == 2) publish(result, kResetRequired, "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET");
        if (action == 3) publish(result, kResetRequired, "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NONE");
    } else if (result.hasAttribute("ATTR_NAME_NVME_COMMAND_STATUS") && (status >> 8) == 1) {
        // The high byte 1 is the command-specific status type. A word of 0x10B leaves 0x0B, a
        // conventional reset; 0x110 leaves 0x10, an NVM subsystem reset. The advice is added to a
        // result that keeps its failure status.
        switch (status & 0xFF) {
        case 0x0B: publish(result, kResetRequired, "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_CONVENTIONAL"); break;
        case 0x10: publish(result, kResetRequired, "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NVM_SUBSYSTEM"); break;
        case 0x11: publish(result, kResetRequired, "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET"); break;
        default: break;
        }
    }
    return result;
}

Common::shared_ptr<Core::Capability> nvmeFlashCapabilities(const Common::shared_ptr<Core::Device>& drive) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!drive) return root;
    const std::uint32_t defaultCode = defaultNvmeCommitActionCode(drive);
    const bool system = defaultCode == 512;
    auto actions = argumentClass(kActionArgument, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    for (const CommitAction& action : kCommitActions) {
        // This test and the next mirror the refusals in flashNvmeDrive, so an action it would turn
        // down isn't offered.
        if (action.code == 3 && drive->hasAttributeValue("ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT", kNoResetSupport))
            continue;
        if (system != isOperatingSystemAction(action.code)) continue;
        const bool isDefault = action.code == defaultCode;
        auto instance = argumentInstance(action.text, isDefault, isDefault);
        if (isReplacing(action.code)) {
            auto address = numericClass("ATTR_NAME_BUFFER_ADDRESS");
            address->add(argumentInstance(""));
            instance->add(address);
            auto size = numericClass("ATTR_NAME_BUFFER_SIZE");
            // From one dword up to 4294967292, the largest multiple of 4 that fits in 32 bits.
            setMinimumValue(*size, "4");
            setMaximumValue(*size, "4294967292");
            size->add(argumentInstance(""));
            instance->add(size);
        }
        actions->add(instance);
    }
    root->add(actions);

    auto slots = argumentClass(kSlotArgument, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    const bool hasCount = drive->hasAttribute("ATTR_NAME_NVME_FW_SLOT_COUNT");
    const std::string count = drive->getAttributeString("ATTR_NAME_NVME_FW_SLOT_COUNT");
    // A read-only slot 1 is left out unless it is the only slot. A count of 3 with slot 1
    // read-only lists 2 and 3, with 2 as the default; without a count just slot 1 is listed.
    const unsigned first = hasCount && count != "1" && drive->isTrue("ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY") ? 2 : 1;
    const unsigned last = hasCount ? Common::toUInt16(count) : 1;
    for (unsigned slot = first; slot <= last; ++slot) {
        auto instance = argumentInstance(Common::toString<std::uint32_t>(slot));
        if (slot == first)
            publishAttribute(instance.get(),
                             Core::Attribute("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")),
                             true);
        slots->add(instance);
    }
    root->add(slots);
    return root;
}

}  // namespace Operations
