#pragma once
// The NVMe branch of "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE": an NVMe drive
// on a host bus adapter or NVMe adapter takes its image by Firmware Image
// Download (11h) and Firmware Commit (10h) through the library's NVMe
// pass-through, or, when its adapter's drive data came through the
// operating system ("ATTR_NAME_NVME_DATA_EXTRACTION_METHOD" =
// "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK"), by the storage
// stack's firmware requests ("FIRMWARE" miniport requests, download and
// activate) on the drive's device node ("ATTR_NAME_DEVICE_NODE_NAME").
//
// "ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION" (default REPLACE_ACTIVATE with the
// operating system, REPLACE_NO_ACTIVATE natively):
//
//   text (ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_...)  code  method
//   REPLACE_NO_ACTIVATE         download; commit 000b   0     native
//   REPLACE_ACTIVATE_ON_RESET   download; commit 001b   1     native
//   ACTIVATE_ON_RESET           commit 010b             2     native
//   ACTIVATE_WITHOUT_RESET      commit 011b             3     native, when the drive can
//   ACTIVATE                    activate the slot       256   operating system
//   REPLACE_ACTIVATE            download, activate      512   operating system
//
// "ATTR_NAME_NVME_FIRMWARE_SLOT" (default 1 with the operating system, 0
// natively; natively at most 7). A replacing action needs the image
// ("ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_BUFFER_SIZE": a whole number of
// dwords), sent in pieces of 4096 bytes. After a commit the answer says
// whether and how the drive must be reset to run the new firmware
// ("ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW").
#include <cstdint>
#include <string>

#include "varn/common/operation_return.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/commands/nvme_command.h"

namespace Operations {

// The commit-action codes of the texts; a text that is none of the six
// gives 0, a code that is none of the six the text of 0.
std::uint32_t nvmeCommitActionCode(const std::string& text);
std::string nvmeCommitActionText(std::uint32_t code);
// 512 when the drive's owning controller reads its drives through the
// operating system, else 0.
std::uint32_t defaultNvmeCommitActionCode(const Common::shared_ptr<Core::Device>& drive);

// Firmware Image Download: the image (its length and the piece length in
// dwords) in pieces, each with its dword count less one (CDW10) and offset
// in dwords (CDW11); the first piece that fails ends it.
class NVMEFirmwareDownload : public NVMECommand {
public:
    NVMEFirmwareDownload(const std::uint8_t* image, std::uint32_t words, std::uint32_t chunkWords);
    bool send(NVMEDevice& device) override;

protected:
    const std::uint8_t* image_;
    std::uint32_t words_;
    std::uint32_t chunkWords_;
};

// The same through the storage stack's download request on the device node:
// segments of the piece length, flags first (4) and last (2) besides the
// controller flag (1); tried once more from the start with neither flag when
// a segment fails.
class WindowsSDK10NVMEFirmwareDownload : public NVMEFirmwareDownload {
public:
    WindowsSDK10NVMEFirmwareDownload(std::string path, const std::uint8_t* image, std::uint32_t words,
                                     std::uint32_t chunkWords);
    bool send(NVMEDevice& device) override;

private:
    bool attempt(std::uint32_t firstFlag, std::uint32_t lastFlag);
    std::string path_;
};

// Firmware Commit: the slot in CDW10 bits 2-0, the action in bits 5-3.
class NVMEFirmwareCommit : public NVMECommand {
public:
    NVMEFirmwareCommit(std::uint32_t action, std::uint8_t slot, std::uint32_t timeoutSeconds);
    bool send(NVMEDevice& device) override;

protected:
    std::uint32_t action_;
    std::uint8_t slot_;
    std::uint32_t timeoutSeconds_;
};

// The storage stack's activate request for the slot. A power cycle the
// drive needs (return code 20h) reads as NVMe status 111h.
class WindowsSDK10NVMEFirmwareCommit : public NVMEFirmwareCommit {
public:
    WindowsSDK10NVMEFirmwareCommit(std::string path, std::uint8_t slot, std::uint32_t timeoutSeconds);
    bool send(NVMEDevice& device) override;

private:
    std::string path_;
};

// Sends the command unless the result already failed; a failure publishes
// "ATTR_NAME_LOW_LEVEL_STATUS", or "ATTR_NAME_SCSI_COMMAND_STATUS" and
// "ATTR_NAME_NVME_COMMAND_STATUS" (the NVMe status word), then
// "ATTR_VALUE_STATUS_FAILURE". Answers whether it succeeded.
bool publishNvmeCommandStatus(NVMECommand& command, Core::Device& drive, Core::OperationReturn& result);

// The NVMe flash of the drive with the operation's arguments.
Core::OperationReturn flashNvmeDrive(const Core::DeviceOperation& operation, Core::Device& drive);

// The argument descriptions of the NVMe branch on the drive.
Common::shared_ptr<Core::Capability> nvmeFlashCapabilities(const Common::shared_ptr<Core::Device>& drive);

}  // namespace Operations
