#include "varn/operations/flash/controller_firmware_flash.h"

#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/core/device.h"
#include "varn/operations/flash/online_firmware_activation.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

constexpr std::uint32_t kFlashTimeoutSeconds = 60;

// A controller command sent for the flash and judged: when it failed, the
// result names it beside its answer.
template <class Command>
void sendJudged(Command& command, Core::Device& controller, Core::OperationReturn& result) {
    if (!result.isSuccess()) return;
    publishCommandStatus(command, &controller, result);
    if (result.isSuccess()) return;
    const BMICRequest& request = *command.request();
    constexpr unsigned readOpcode = 0x26, writeOpcode = 0x27;
    result.setAttribute(Core::Attribute(
        ATTR_NAME_FAILED_COMMAND_OPCODE,
        Core::AttributeValue(std::to_string(request.direction == DataIn ? readOpcode : writeOpcode))));
    result.setAttribute(
        Core::Attribute(ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE, Core::AttributeValue(std::to_string(request.opcode))));
}

BMICDevice& transportOf(Core::Device& controller) {
    auto* bmic = dynamic_cast<BMICDevice*>(&controller);
    return bmic != nullptr ? *bmic : unreachableBMICDevice();
}

constexpr const char* kSimpleFlash = "ATTR_VALUE_CMD_SIMPLE_FLASH";
constexpr const char* kValidate = "ATTR_VALUE_CMD_OFA_VALIDATE";
constexpr const char* kInitiate = "ATTR_VALUE_CMD_OFA_INITIATE";
constexpr const char* kAbort = "ATTR_VALUE_CMD_OFA_ABORT";
constexpr const char* kSoftReset = "ATTR_VALUE_CMD_OFA_SOFT_RESET";

class WriteFlashArrayControllerFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (!device || !device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
        else if (device->hasAttributeValue("ATTR_NAME_ENCRYPTION_FW_LOCKED", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED");
        return verdict;
    }
};

// Whether the command must wait for the activation under way to end.
bool refusedDuringActivation(const std::string& command, bool running, bool pending) {
    if (!running && !pending) return false;
    if (command.empty() || command == kSimpleFlash || command == kInitiate || command == kSoftReset) return true;
    return command == kValidate && running;
}

// The image classes of the plain flash: the file name (an empty text, the
// default) and the buffer address holding the buffer size.
Common::shared_ptr<Core::Capability> fileNameClass() {
    auto file = argumentClass("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE",
                              "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    file->add(argumentInstance("", true));
    return file;
}

Common::shared_ptr<Core::Capability> bufferClass() {
    auto size = argumentClass("ATTR_NAME_BUFFER_SIZE", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                              "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    setMaximumValue(*size, "4294967295");
    size->add(argumentInstance("0"));
    auto address = argumentInstance("0");
    address->add(size);
    auto buffer = argumentClass("ATTR_NAME_BUFFER_ADDRESS", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                                "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    buffer->add(address);
    return buffer;
}

// The plain flash: the image from the arguments, refused when its segments
// cannot be numbered (the 16-bit index and count would wrap and corrupt
// the image at the controller).
Core::OperationReturn plainFlash(const Core::DeviceOperation& operation, Core::Device& controller) {
    Core::OperationReturn result;
    FirmwareImage image;
    if (!readImageArguments(operation, image, result)) return result;
    if (collectBufferSegmentCount(image.size()) > collectBufferMaxSegments) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                              image.fromFile() ? "ATTR_NAME_FIRMWARE_FILE_NAME" : "ATTR_NAME_BUFFER_SIZE", &result);
        return result;
    }
    return flashControllerImage(controller, image,
                                operation.argumentEquals("ATTR_NAME_TOFU", "ATTR_VALUE_TOFU_ENABLE"));
}

}  // namespace

Core::OperationReturn WriteFlashArrayControllerFirmware::visit(Schema::ArrayController& controller) {
    const std::string command = getArgument("ATTR_NAME_CMD");
    Core::OperationReturn result;
    if (refusedDuringActivation(command, Schema::ArrayController::IsOFARunning(&controller),
                                Schema::ArrayController::IsOFAInitiatePending(&controller))) {
        failOperation(result, ATTR_VALUE_STATUS_FAILED, ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING);
        return result;
    }
    if (command.empty() || command == kSimpleFlash) return plainFlash(*this, controller);
    if (command == kValidate || command == kInitiate || command == kAbort || command == kSoftReset)
        return onlineFirmwareActivation(command, *this, controller);
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_CMD", &result);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashArrayControllerFirmware::pCapabilityImpl(
    Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) return root;
    const bool running = Schema::ArrayController::IsOFARunning(device.get());
    const bool pending = Schema::ArrayController::IsOFAInitiatePending(device.get());
    if (!running) {
        root->add(bufferClass());
        root->add(fileNameClass());
    }
    if (device->hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                  "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE") &&
        device->isTrue("ATTR_NAME_IS_TOFU_SUPPORTED")) {
        auto tofu = argumentClass("ATTR_NAME_TOFU", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
        tofu->add(argumentInstance("ATTR_VALUE_TOFU_ENABLE"));
        tofu->add(argumentInstance("ATTR_VALUE_TOFU_DISABLE", true, true));
        root->add(tofu);
    }
    auto commands = argumentClass("ATTR_NAME_CMD", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    auto simpleFlash = [] {
        auto instance = argumentInstance(kSimpleFlash, true);
        instance->add(fileNameClass());
        instance->add(bufferClass());
        return instance;
    };
    if (device->isTrue("ATTR_NAME_CONTROLLER_OFA_SUPPORTED") && device->isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) {
        if (pending) commands->add(argumentInstance(kAbort));
        if (!running) commands->add(argumentInstance(kValidate));
        if (!running && !pending) {
            commands->add(simpleFlash());
            auto delay = argumentClass("ATTR_NAME_OFA_INITIATE_DELAY", "ATTR_VALUE_INSTANCE_TYPE_BLOCK",
                                       "ATTR_VALUE_INSTANCE_RANGE_OPEN");
            setMaximumValue(*delay, "65535");
            setMinimumValue(*delay, "0");
            delay->add(argumentInstance("0", true));
            auto initiate = argumentInstance(kInitiate);
            initiate->add(delay);
            commands->add(initiate);
            if (device->isTrue("ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED"))
                commands->add(argumentInstance(kSoftReset));
        }
    } else {
        commands->add(simpleFlash());
    }
    root->add(commands);
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashArrayControllerFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashArrayControllerFirmwareFilter());
}

void hardwareSecurityUpdate(Core::Device& controller, Core::OperationReturn& result) {
    HardwareSecurityUpdate command;
    sendJudged(command, controller, result);
    if (!result.isSuccess()) return;
    switch (hardwareSecurityUpdateVerdict(command.data(), command.dataLength())) {
    case HardwareSecurityUpdateVerdict::RefusedCacheEnabled:
        failOperation(result, ATTR_VALUE_STATUS_FAILURE,
                      ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED);
        break;
    case HardwareSecurityUpdateVerdict::InvalidFirmware:
        failOperation(result, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE);
        break;
    case HardwareSecurityUpdateVerdict::Accepted:
        break;
    }
}

Core::OperationReturn flashControllerImage(Core::Device& controller, const FirmwareImage& image,
                                           bool trustOnFirstUse) {
    Core::OperationReturn result;
    BMICDevice& bmic = transportOf(controller);

    PauseBackgroundActivity pause;
    pause.execute(bmic);
    FreeCollectedBuffer free;
    free.execute(bmic);

    CollectBufferSegments segments(image.bytes());
    for (std::uint16_t index = 1; index <= segments.count() && index != 0; ++index) {
        CollectBufferSegment segment = segments.command(index);
        sendJudged(segment, controller, result);
        if (!image.fromFile())
            Common::debugLog(Common::DebugFlash, "Firmware segment (%u B) %u/%u %s",
                             static_cast<unsigned>(segment.dataLength()), unsigned(index), unsigned(segments.count()),
                             result.isSuccess() ? "transferred" : "failed to transfer");
        if (!result.isSuccess()) break;
    }

    if (result.isSuccess() && controller.isTrue("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED"))
        hardwareSecurityUpdate(controller, result);

    // The flash command hands the controller the collected image: unless it
    // went out and its answer was lost, a failure left nothing.
    bool flashLost = false;
    if (result.isSuccess()) {
        FlashControllerFirmware flash(trustOnFirstUse ? flashModeTrustOnFirstUse : flashModeNormal);
        if (!trustOnFirstUse && !image.fromFile()) flash.setTimeout(kFlashTimeoutSeconds);
        sendJudged(flash, controller, result);
        flashLost = flash.answerLost();
    }
    if (!result.isSuccess() && !flashLost) markImageNotTaken(result);

    if (image.fromFile()) {
        FreeCollectedBuffer again;
        again.execute(bmic);
    }
    ResumeBackgroundActivity resume;
    resume.execute(bmic);
    return result;
}

}  // namespace Operations
