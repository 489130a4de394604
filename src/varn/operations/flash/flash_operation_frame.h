#pragma once
// What every firmware-flash and controller-maintenance operation shares.
//
// How to add a flash operation X (here the cache module flash):
//
// 1. One file pair, src/varn/operations/flash/write_flash_fbwc.{h,cpp}:
//
//     class WriteFlashFBWC : public Schema::VisitorArrayController,   // one visitor per visited class
//                            public Core::DeviceOperation,
//                            public Core::CapabilityPublisher {       // only when it describes arguments
//     public:
//         WriteFlashFBWC() : Core::DeviceOperation(7) {}
//         Core::OperationReturn visit(Schema::ArrayController& controller) override;
//         std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_FBWC"; }
//         std::int32_t typeImpl() const override { return KindWrite; }
//         Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
//         Common::shared_ptr<Core::Filter> pFilterImpl() override;  // a class local to it, <Name>Filter
//     };
//
//    The visit starts from a successful result and runs each step only while
//    result.isSuccess(): arguments read with hasArgument / getArgument, the
//    image with readImageArguments, every controller command sent with
//    publishCommandStatus (which publishes a failure), framing commands
//    (pause, resume, free) with BmicCommand::execute and never judged; a
//    check that fails calls failOperation (status and reason, everything
//    published before dropped) or publishArgumentStatus.
//
// 2. One line in the library's class list (src/varn/library/library_classes.cpp):
//
//     Core::addOperationClass<Operations::WriteFlashFBWC>("Operations::WriteFlashFBWC");
//
//    The flash catalogue (varn/core/operation_catalogue.cpp) holds its
//    (device type, operation) pairs.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"

namespace Operations {

// A failed flash whose device took nothing of the image: the command that
// hands the device the whole image (a download's last piece, a
// controller's flash command) never went out, or the device refused it.
// Without it a failed flash may have left the image on its device.
inline constexpr const char* ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN = "ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN";
inline constexpr const char* ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE = "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE";
// Marks result so.
void markImageNotTaken(Core::OperationReturn& result);

// The controller command whose failure a flash's result holds: its CDB's
// operation code (26h for a read, 27h for a write) and its own opcode, in
// decimal, so that its caller names the command that failed and not the
// operation. Never written into the logs.
inline constexpr const char* ATTR_NAME_FAILED_COMMAND_OPCODE = "ATTR_NAME_FAILED_COMMAND_OPCODE";
inline constexpr const char* ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE = "ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE";

// Failure statuses and reasons of the flash operations.
inline constexpr const char* ATTR_VALUE_STATUS_FAILURE = "ATTR_VALUE_STATUS_FAILURE";
inline constexpr const char* ATTR_VALUE_STATUS_FAILED = "ATTR_VALUE_STATUS_FAILED";
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR";

// A failed step: the result becomes one holding only "ATTR_NAME_STATUS" =
// status, and "ATTR_NAME_OPERATION_FAILURE_REASON" = reason is published
// into it (everything published before is dropped).
void failOperation(Core::OperationReturn& result, const std::string& status, const std::string& reason);

// Reads an image file whole, opened the platform's safe way (without
// waiting, only a regular file; a link at the name is followed). A file
// that does not open, is no regular file, is empty, is larger than
// 2147483647 bytes or does not read in full fails the result with
// "ATTR_VALUE_STATUS_FAILURE", reason
// "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR" and
// "ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO" (the C library's error number);
// the image is then empty. Answers whether the image was read.
bool readFirmwareFile(const std::string& fileName, std::vector<std::uint8_t>& image, Core::OperationReturn& result);

// The error number a file the platform's safe open refused is published
// with: the system's, else EFBIG for a regular file too large and EINVAL
// for no regular file (a named pipe, a device, a link not followed).
int refusedOpenErrorNumber(const platform::OpenedFile& opened);

// The image a flash operation sends: the caller's buffer, read in place
// ("ATTR_NAME_BUFFER_ADDRESS", the decimal address of the image in this
// process, with "ATTR_NAME_BUFFER_SIZE", its length), or a file read whole
// ("ATTR_NAME_FIRMWARE_FILE_NAME").
class FirmwareImage {
public:
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool fromFile() const { return fromFile_; }

    void setBuffer(const std::uint8_t* data, std::size_t size);
    void setFile(std::vector<std::uint8_t> contents);

private:
    std::vector<std::uint8_t> file_;
    std::span<const std::uint8_t> bytes_;
    bool fromFile_ = false;
};

// Reads the image arguments of the operation:
// - both buffer arguments given: the buffer. An address of 0, or a size that
//   is not a whole number from 1 to 2147483647, is refused with
//   "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming the argument (the address
//   itself is the caller's word: it must name that many readable bytes for
//   the length of the call);
// - otherwise the file named by "ATTR_NAME_FIRMWARE_FILE_NAME"
//   (readFirmwareFile); without it "ATTR_VALUE_STATUS_ARGUMENT_MISSING"
//   naming that argument.
// Answers whether the image is there; on false the result says why.
bool readImageArguments(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result);

// A decimal byte count as the size arguments give it (leading white space,
// an optional sign, digits up to the first other character), without
// wrapping: -1 for a text that is negative or has no digits, anything above
// 2147483647 as 2147483648.
std::int64_t parseByteCount(const std::string& text);

// The buffer pair alone, both arguments given: the checks above (address 0,
// a size that is not 1 to 2147483647: "ATTR_VALUE_STATUS_ARGUMENT_INVALID"
// naming the argument). Answers whether the image is there.
bool readBufferArguments(const Core::DeviceOperation& operation, FirmwareImage& image, Core::OperationReturn& result);

// Argument descriptions. A class describes one argument (cardinality
// "ATTR_VALUE_CARDINALITY_SINGLE" and action "ATTR_VALUE_ACTION_ABSOLUTE"
// unless given), an instance one allowed or example value.
Common::shared_ptr<Core::Capability> argumentClass(const std::string& name, const std::string& instanceType,
                                                   const std::string& instanceRange,
                                                   const std::string& cardinality = "ATTR_VALUE_CARDINALITY_SINGLE",
                                                   const std::string& action = "ATTR_VALUE_ACTION_ABSOLUTE");
Common::shared_ptr<Core::Capability> argumentInstance(const std::string& value, bool isDefault = false,
                                                      bool isCurrent = false);
// "ATTR_NAME_MAXIMUM_VALUE" and "ATTR_NAME_MINIMUM_VALUE" of a class.
void setMaximumValue(Core::Capability& argument, const std::string& value);
void setMinimumValue(Core::Capability& argument, const std::string& value);

// The controller-status filter of the flash operations: unavailable when
// the owning array controller's "ATTR_NAME_STATUS" is not
// "ATTR_VALUE_STATUS_OK" (FilterControllerStatusNoEncryptionLockoutCheck),
// then when the device is encryption-locked, then
// when it waits for its controller password (the first that holds is the
// reason given).
class FilterControllerStatus : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

}  // namespace Operations
