/*
 * Turns the arguments of a flash operation into a FirmwareImage, and supplies the failure results,
 * argument descriptions and status filter that go with it. readImageArguments chooses the source:
 * readBufferArguments leaves the bytes in the caller's memory, readFirmwareFile copies a file into
 * a vector that the image then owns. Both work under the same size limit, kMaxImageSize, and
 * report failure by returning false with the reason already in the result. That result is replaced
 * on a failed step, so details are published only after failOperation.
 */
#include "varn/operations/flash/flash_operation_frame.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/files.h"
#include "varn/core/device.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

// Call it after failOperation, which replaces the whole result and would drop the mark.
void markImageNotTaken(Core::OperationReturn& result) {
    result.setAttribute(Core::Attribute(ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN,
                                        Core::AttributeValue(ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE)));
}
namespace {

constexpr std::int64_t kMaxImageSize = std::numeric_limits<std::int32_t>::max();

void publish(Core::AttributeSubscriber& sink, const std::string& name, const Core::AttributeValue& value) {
    publishAttribute(&sink, Core::Attribute(name, value), true);
}

// The error number is published second because failOperation starts a new result and would discard
// it.
void failFileRead(Core::OperationReturn& result, int error) {
    failOperation(result, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR);
    publish(result, "ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO", Core::AttributeValue(std::int32_t(error)));
}

}  // namespace

// A decimal byte count as the buffer size argument gives it (leading white
// space, an optional sign, digits up to the first other character), without
// wrapping: -1 for a text that is negative or has no digits, anything above
// kMaxImageSize as kMaxImageSize + 1.
std::int64_t parseByteCount(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::int64_t value = 0;
    bool digits = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        digits = true;
        // The guard tests the value before it grows, so the largest product is 2147483647 * 10 +
        // 9, far inside 64 bits. For "30000000000" the tenth digit gives 3000000000, the eleventh
        // is skipped, and the return below caps it to 2147483648.
        if (value <= kMaxImageSize) value = value * 10 + (text[at] - '0');
    }
    // A minus sign is refused only before a nonzero number: "-0" gives 0, "-5" and "abc" give -1.
    if (!digits || (negative && value != 0)) return -1;
    return value > kMaxImageSize ? kMaxImageSize + 1 : value;
}

void failOperation(Core::OperationReturn& result, const std::string& status, const std::string& reason) {
    result = Core::OperationReturn(status);
    publish(result, "ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason));
}

// An error of 0 means the open itself reported no system error, so the number is derived from the
// kind of file: EFBIG if regular, EINVAL if not.
int refusedOpenErrorNumber(const platform::OpenedFile& opened) {
    if (opened.error != 0) return opened.error;
    return opened.regular ? EFBIG : EINVAL;
}

bool readFirmwareFile(const std::string& fileName, std::vector<std::uint8_t>& image, Core::OperationReturn& result) {
    image.clear();
    // Cleared so that an error left by earlier, unrelated calls is not reported as this file's.
    errno = 0;
    const platform::OpenedFile opened = platform::openRegularFile(
        fileName, platform::FileUse::Read, platform::FileLinks::Followed, static_cast<std::uint64_t>(kMaxImageSize));
    if (opened.file == nullptr) {
        failFileRead(result, refusedOpenErrorNumber(opened));
        return false;
    }
    if (opened.size < 1) {
        platform::closeFile(opened.file);
        failFileRead(result, errno);
        return false;
    }
    // The size reported at open fixes how much is read; bytes appended to the file later are not
    // picked up.
    image.resize(static_cast<std::size_t>(opened.size));
    const std::size_t read = std::fread(image.data(), 1, image.size(), opened.file);
    // A short read never becomes a smaller image.
    const int error = errno != 0 ? errno : EIO;
    platform::closeFile(opened.file);
    if (read != image.size()) {
        image.clear();
        failFileRead(result, error);
        return false;
    }
    return true;
}

void FirmwareImage::setBuffer(const std::uint8_t* data, std::size_t size) {
    file_.clear();
    bytes_ = std::span<const std::uint8_t>(data, size);
    fromFile_ = false;
}

// The view is taken after the move, because it must point into the vector this object holds.
// Changing file_ later without resetting bytes_ would leave the view dangling.
void FirmwareImage::setFile(std::vector<std::uint8_t> contents) {
    file_ = std::move(contents);
    bytes_ = file_;
    fromFile_ = true;
}

bool readBufferArguments(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result) {
    std::int64_t address = Common::toInt64(operation.getArgument("ATTR_NAME_BUFFER_ADDRESS"));
    if (address == 0) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_ADDRESS", &result);
        return false;
    }
    std::int64_t size = parseByteCount(operation.getArgument("ATTR_NAME_BUFFER_SIZE"));
    // Both special answers of parseByteCount fall outside this range: -1 for unusable text and
    // 2147483648 for a number too large. A plain 0 is refused here too.
    if (size < 1 || size > kMaxImageSize) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
        return false;
    }
    image.setBuffer(reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address)),
                    static_cast<std::size_t>(size));
    return true;
}

bool readImageArguments(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result) {
    // The buffer pair wins even when a file name is also given. With only one of the two set, it
    // is ignored and the file name is required.
    if (operation.hasArgument("ATTR_NAME_BUFFER_ADDRESS") && operation.hasArgument("ATTR_NAME_BUFFER_SIZE"))
        return readBufferArguments(operation, image, result);
    if (!operation.hasArgument("ATTR_NAME_FIRMWARE_FILE_NAME")) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_FIRMWARE_FILE_NAME", &result);
        return false;
    }
    std::vector<std::uint8_t> contents;
    if (!readFirmwareFile(operation.getArgument("ATTR_NAME_FIRMWARE_FILE_NAME"), contents, result)) return false;
    image.setFile(std::move(contents));
    return true;
}

Common::shared_ptr<Core::Capability> argumentClass(const std::string& name, const std::string& instanceType,
                                                   const std::string& instanceRange, const std::string& cardinality,
                                                   const std::string& action) {
    // The order differs from this function's own parameters: the constructor takes the instance
    // range last, after cardinality and action. All are strings, so a swap would still compile.
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue(instanceType),
                            Core::AttributeValue(cardinality), Core::AttributeValue(action),
                            Core::AttributeValue(instanceRange)));
}

Common::shared_ptr<Core::Capability> argumentInstance(const std::string& value, bool isDefault, bool isCurrent) {
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

void setMaximumValue(Core::Capability& argument, const std::string& value) {
    publish(argument, "ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(value));
}

void setMinimumValue(Core::Capability& argument, const std::string& value) {
    publish(argument, "ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(value));
}

// The checks run from general to specific and the first failure supplies the reason. A null device
// gets the verdict as constructed, before anything is dereferenced.
Core::FilterReturn FilterControllerStatus::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    if (!device) return verdict;
    verdict = FilterControllerStatusNoEncryptionLockoutCheck().check(device);
    if (!verdict.available) return verdict;
    if (device->hasAttributeValue("ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED",
                                  "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE")) {
        verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED");
        verdict.setUnavailableComment(
            "The controller is locked due to a missing Encryption boot password - (pBootPasswordStatus->wStatus & "
            "BIT1)");
    } else if (device->isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD")) {
        verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD");
        verdict.setUnavailableComment("The Controller is waiting for the user to input the adapter password");
    }
    return verdict;
}

}  // namespace Operations
