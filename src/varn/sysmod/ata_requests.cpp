#include "varn/sysmod/ata_requests.h"

#include <algorithm>
#include <cstring>

#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Command {
namespace {

using namespace platform;

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kProtocolNonData = 3;
constexpr std::uint8_t kProtocolPioDataIn = 4;
constexpr std::uint8_t kProtocolPioDataOut = 5;
constexpr std::uint8_t kExtend = 0x01;
// Check condition, byte blocks, length in the count field; from the device.
constexpr std::uint8_t kTransferFromDevice = 0x2E;
constexpr std::uint8_t kTransferToDevice = 0x26;

constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint8_t kAtaStatusErr = 0x01;
constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::uint8_t kAtaStatusReturnLength = 0x0C;
constexpr std::uint32_t kDescriptorSenseEnd = 22;  // the status return descriptor's last byte is 21
constexpr std::uint32_t kFixedSenseAtaEnd = 7;     // error, status, device, count at 3 to 6
constexpr std::uint32_t kFixedSenseLbaEnd = 12;    // the extend byte and the LBA at 8 to 11
constexpr std::uint32_t kOwnSenseLength = 64;
constexpr std::uint32_t kPassThroughSenseLength = 32;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidData = 13;

bool descriptorFormat(std::uint8_t code) { return code == 0x72 || code == 0x73; }
bool fixedFormat(std::uint8_t code) { return code == 0x70 || code == 0x71; }

// Descriptor-format sense whose first descriptor is the ATA status return.
bool hasStatusReturn(const std::uint8_t* sense, std::uint32_t length) {
    return length >= kDescriptorSenseEnd && sense[7] != 0 && sense[8] == kAtaStatusReturnDescriptor &&
           sense[9] == kAtaStatusReturnLength;
}

std::uint16_t ataFlags(std::uint32_t direction) {
    std::uint16_t flags = kAtaFlagsDriveReadyRequired | kAtaFlags48BitCommand;
    if (direction == DataIn) flags |= kAtaFlagsDataIn;
    else if (direction == DataOut || direction == DataBoth) flags |= kAtaFlagsDataOut;
    return flags;
}

// The returned registers from the task files the ATA pass-through gives
// back: the current one holds error, count, LBA low, mid and high, device
// and status; the previous one the high-order count and LBA bytes.
void returnedRegistersFromTaskFiles(ATARequest& request, const std::uint8_t current[8],
                                    const std::uint8_t previous[8]) {
    std::uint8_t* r = request.returnedRegisters;
    r[ReturnedError] = current[RegisterFeatures];
    r[ReturnedCount15_8] = previous[RegisterCount];
    r[ReturnedCount7_0] = current[RegisterCount];
    r[ReturnedLba31_24] = previous[RegisterLbaLow];
    r[ReturnedLba7_0] = current[RegisterLbaLow];
    r[ReturnedLba39_32] = previous[RegisterLbaMid];
    r[ReturnedLba15_8] = current[RegisterLbaMid];
    r[ReturnedLba47_40] = previous[RegisterLbaHigh];
    r[ReturnedLba23_16] = current[RegisterLbaHigh];
    r[ReturnedDevice] = current[RegisterDevice];
    r[ReturnedStatus] = current[RegisterCommand];
}

// The SCSI request that carries the ATA request as a SAT CDB (built into
// cdb), with its direction, time-out and data, and the caller's own sense
// buffer.
SCSIRequest satRequest(const ATARequest& request, std::uint8_t (&cdb)[16], std::uint8_t (&sense)[kOwnSenseLength]) {
    BuildSATCDB(request, cdb, sizeof cdb);
    SCSIRequest scsi;
    scsi.direction = request.direction;
    scsi.timeout = request.timeout;
    scsi.cdb = cdb;
    scsi.cdbLength = sizeof cdb;
    scsi.data = request.data;
    scsi.dataLength = request.dataLength;
    scsi.sense = sense;
    scsi.senseLength = sizeof sense;
    return scsi;
}

// A data-in transfer short of the sectors asked for is no answer, on every
// road (as on the operating system's ATA pass-through): the fields past its
// end hold nothing the drive sent. Says so in the request's low-level status.
bool cutShort(ATARequest& request, const SCSIRequest& scsi) {
    if (request.direction != DataIn || scsi.transferred >= request.dataLength) return false;
    request.lowLevelStatus = kErrorInvalidData;
    request.cutTo = scsi.transferred;
    return true;
}

// The SAT CDB through a controller's path (CISS or CSMI), with a sense
// buffer of its own. The drive answers CHECK CONDITION with the registers
// in the sense data, as the CDB asks.
bool throughController(DeviceNode& node, const DeviceAddressFields& fields, ATARequest& request) {
    std::uint8_t cdb[16];
    std::uint8_t sense[kOwnSenseLength] = {};
    SCSIRequest scsi = satRequest(request, cdb, sense);
    bool delivered = RouteSCSIRequest(node, fields, scsi);
    request.scsiStatus = scsi.scsiStatus;
    request.lowLevelStatus = scsi.lowLevelStatus;
    std::uint32_t senseLength = std::min<std::uint32_t>(scsi.senseLength, sizeof sense);
    // Only a CHECK CONDITION carries the registers; BUSY and the like are failures.
    bool result = delivered && scsi.scsiStatus == kScsiCheckCondition && IsATAPassThroughSuccess(sense, senseLength);
    result = result && !cutShort(request, scsi);
    if (request.sense && request.senseLength)
        std::memcpy(request.sense, sense, std::min(request.senseLength, senseLength));
    ReturnedRegistersFromSense(request, sense, senseLength);
    return result;
}

// The SAT CDB through the operating system's SCSI pass-through to a disk on
// a SCSI or SAS bus. Judged like the controller's path: GOOD, or CHECK
// CONDITION with ATA registers whose status has ERR clear, is success.
bool throughScsiPassThrough(DeviceNode& node, const DeviceAddressFields& fields, ATARequest& request) {
    std::uint8_t cdb[16];
    std::uint8_t sense[kOwnSenseLength] = {};
    SCSIRequest scsi = satRequest(request, cdb, sense);
    SCSIRoute route{ProtocolScsi, fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
                    fields[FieldDeviceKind]};
    bool good = SendSCSIRequest(node, route, scsi);
    request.scsiStatus = scsi.scsiStatus;
    request.lowLevelStatus = scsi.lowLevelStatus;
    // The pass-through fails only for a transfer that did not happen.
    bool delivered = good || (scsi.lowLevelStatus == 0 && scsi.scsiStatus != 0);
    // The pass-through's sense area holds 32 bytes; it says so by lowering the length.
    bool senseReturned = scsi.senseLength < sizeof sense;
    std::uint32_t senseLength = senseReturned ? scsi.senseLength : 0;
    if (senseReturned && request.sense && request.senseLength) {
        if (request.senseLength > kPassThroughSenseLength) {
            std::memset(request.sense, 0, request.senseLength);
            request.senseLength = kPassThroughSenseLength;
        }
        std::memcpy(request.sense, sense, std::min(request.senseLength, senseLength));
    }
    bool result = delivered && (scsi.scsiStatus == 0 || (scsi.scsiStatus == kScsiCheckCondition &&
                                                         IsATAPassThroughSuccess(sense, senseLength)));
    result = result && !cutShort(request, scsi);
    ReturnedRegistersFromSense(request, sense, senseLength);
    return result;
}

// The operating system's ATA pass-through: the returned task file goes to
// the caller's sense buffer and into the returned registers; a status with
// ERR set fails the command, as on the other roads.
bool throughAtaPassThrough(DeviceNode& node, ATARequest& request) {
    std::uint8_t taskFiles[16] = {};
    bool result = ATAPassThroughDirect(request.lowLevelStatus, node, request.direction, request.previousRegisters,
                                       request.currentRegisters, request.data, request.dataLength, request.timeout,
                                       request.sense, request.senseLength, taskFiles, &request.cutTo);
    request.scsiStatus = 0;
    std::memset(request.returnedRegisters, 0, sizeof request.returnedRegisters);
    request.senseResponseCode = 0;
    if (!result) return false;
    returnedRegistersFromTaskFiles(request, taskFiles + 8, taskFiles);
    // The I/O control succeeds for a command the drive aborted; its status says so.
    return (request.returnedRegisters[ReturnedStatus] & kAtaStatusErr) == 0;
}

}  // namespace

bool BuildSATCDB(const ATARequest& request, std::uint8_t* cdb, std::uint32_t size) {
    if (size != 16 || !cdb) return false;
    const std::uint8_t* previous = request.previousRegisters;
    const std::uint8_t* current = request.currentRegisters;
    std::uint32_t blocks = request.dataLength / 512;
    std::uint8_t protocol = kProtocolNonData;
    if (request.direction == DataIn) protocol = kProtocolPioDataIn;
    else if (request.direction == DataOut || request.direction == DataBoth) protocol = kProtocolPioDataOut;
    cdb[0] = kAtaPassThrough16;
    cdb[1] = static_cast<std::uint8_t>(protocol << 1 | kExtend);
    cdb[2] = request.direction == DataIn ? kTransferFromDevice : kTransferToDevice;
    cdb[3] = previous[RegisterFeatures];
    cdb[4] = current[RegisterFeatures];
    cdb[5] = previous[RegisterCount] ? previous[RegisterCount] : static_cast<std::uint8_t>(blocks >> 8);
    cdb[6] = current[RegisterCount] ? current[RegisterCount] : static_cast<std::uint8_t>(blocks);
    cdb[7] = previous[RegisterLbaLow];
    cdb[8] = current[RegisterLbaLow];
    cdb[9] = previous[RegisterLbaMid];
    cdb[10] = current[RegisterLbaMid];
    cdb[11] = previous[RegisterLbaHigh];
    cdb[12] = current[RegisterLbaHigh];
    cdb[13] = current[RegisterDevice];
    cdb[14] = current[RegisterCommand];
    cdb[15] = 0;
    return true;
}

bool IsATAPassThroughSuccess(const std::uint8_t* sense, std::uint32_t senseLength) {
    if (!sense || senseLength == 0) return false;
    std::uint8_t code = sense[0];
    if (descriptorFormat(code))
        return hasStatusReturn(sense, senseLength) && (sense[21] & kAtaStatusErr) == 0;
    if (fixedFormat(code)) return senseLength > 4 && (sense[4] & kAtaStatusErr) == 0;
    return code == 0;
}

void ReturnedRegistersFromSense(ATARequest& request, const std::uint8_t* sense, std::uint32_t senseLength) {
    std::uint8_t* r = request.returnedRegisters;
    std::memset(r, 0, sizeof request.returnedRegisters);
    request.senseResponseCode = 0;
    if (!sense || senseLength == 0) return;
    request.senseResponseCode = sense[0];
    if (descriptorFormat(sense[0])) {
        if (hasStatusReturn(sense, senseLength)) std::memcpy(r, sense + 11, sizeof request.returnedRegisters);
    } else if (fixedFormat(sense[0]) && senseLength >= kFixedSenseAtaEnd) {
        r[ReturnedError] = sense[3];
        r[ReturnedStatus] = sense[4];
        r[ReturnedDevice] = sense[5];
        r[ReturnedCount7_0] = sense[6];
        if (senseLength >= kFixedSenseLbaEnd && sense[7] >= 4) {
            r[ReturnedLba7_0] = sense[9];
            r[ReturnedLba15_8] = sense[10];
            r[ReturnedLba23_16] = sense[11];
            // Fixed-format sense has no upper LBA bytes; this position
            // keeps the extend and upper-non-zero bits.
            r[ReturnedLba47_40] = sense[8];
        }
    }
}

bool ATAPassThroughDirect(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t direction,
                          const std::uint8_t previousRegisters[8], const std::uint8_t currentRegisters[8],
                          std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                          std::uint8_t* returnedRegisters, std::uint32_t size, std::uint8_t* returnedTaskFiles,
                          std::uint32_t* cutTo) {
    if (cutTo != nullptr) *cutTo = ATARequest::kNotCut;
    if (!node.isOpen()) {
        lowLevelStatus = node.lastError();
        return false;
    }
    if (dataLength && !data) {
        lowLevelStatus = kErrorInvalidParameter;
        return false;
    }
    AtaPassThroughDirect aptd{};
    aptd.length = sizeof aptd;
    aptd.ataFlags = ataFlags(direction);
    aptd.dataTransferLength = dataLength;
    aptd.timeOutValue = timeout ? timeout : 1;
    aptd.dataBuffer = data;
    std::memcpy(aptd.previousTaskFile, previousRegisters, sizeof aptd.previousTaskFile);
    std::memcpy(aptd.currentTaskFile, currentRegisters, sizeof aptd.currentTaskFile);
    std::uint32_t returned = 0;
    bool result = DeviceIoControlWithRetry(node, kIoctlAtaPassThroughDirect, &aptd, sizeof aptd, &aptd,
                                           sizeof aptd, returned, lowLevelStatus, kIoTries);
    // A record that did not come back whole, or a data-in transfer short of
    // the sectors asked for, is no answer: its task files and the data
    // buffer past the transfer hold nothing the drive sent. A drive that
    // ended the command with ERR set sent no data: its status is the answer.
    const bool driveError = returned >= sizeof aptd && (aptd.currentTaskFile[RegisterCommand] & kAtaStatusErr) != 0;
    const bool shortData = direction == DataIn && aptd.dataTransferLength < dataLength && !driveError;
    if (result && (returned < sizeof aptd || shortData)) {
        std::memset(aptd.previousTaskFile, 0, sizeof aptd.previousTaskFile);
        std::memset(aptd.currentTaskFile, 0, sizeof aptd.currentTaskFile);
        lowLevelStatus = kErrorInvalidData;
        // Of a data-in transfer, the bytes that came: none of a record that
        // came back cut.
        if (cutTo != nullptr && direction == DataIn) *cutTo = returned >= sizeof aptd ? aptd.dataTransferLength : 0;
        result = false;
    }
    if (returnedRegisters && size)
        std::memcpy(returnedRegisters, aptd.currentTaskFile, std::min<std::uint32_t>(size, sizeof aptd.currentTaskFile));
    if (returnedTaskFiles) {
        std::memcpy(returnedTaskFiles, aptd.previousTaskFile, 8);
        std::memcpy(returnedTaskFiles + 8, aptd.currentTaskFile, 8);
    }
    return result;
}

bool SendATARequest(DeviceNode& node, const DeviceAddressFields& fields, ATARequest& request) {
    const std::string& protocolAddress = fields[FieldProtocolAddress];
    if (!protocolAddress.empty()) {
        if (protocolAddress.compare(0, 4, "CISS") == 0 || protocolAddress.compare(0, 4, "CSMI") == 0)
            return throughController(node, fields, request);
        return false;
    }
    if (fields[FieldDiskBus] == "SCSI") return throughScsiPassThrough(node, fields, request);
    return throughAtaPassThrough(node, request);
}

}  // namespace Interface::SysMod::Command
