/*
 * Sends storage commands to the device an address string names. Each command function builds an
 * AddressedNode from the address, gives its node, and the address fields where needed, to one
 * protocol worker and returns the worker's result. Functions with a data buffer first announce it
 * to fillAnswerBuffer, which acts in fuzzing builds alone; ATA, BMIC, SCSI and NVMe finish by
 * turning the low-level status into the seconds waited without an answer. The fuzzing counters are
 * shared by these functions, so a buffer's number depends on the order of the commands.
 */
#include "varn/sysmod/command_entry_points.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Command {
namespace {

// Timing lines of the transports; no operation of the library sets it.
bool commandTiming = false;

#if defined(CORVEX_FUZZING_BUILD)
// Negative: no buffer is filled.
int answerBufferFill = -1;
// Negative: every answer buffer is filled; otherwise the number of the one to fill.
long answerBufferOnly = -1;
long answerBuffers = 0;
std::string answerBufferCommand;

void fillAnswerBuffer(const char* kind, unsigned opcode, const std::string& address, std::uint8_t* buffer,
                      std::uint32_t length, bool takesAnswer) {
    if (!takesAnswer || !buffer || !length) return;
    // Counted before the fill settings are looked at, so the same commands get the same numbers
    // with filling on or off. Null, empty and outgoing buffers take no number.
    const long number = answerBuffers++;
    // With answerBufferOnly at 2, buffers 0 and 1 are counted but left alone, and the third is
    // filled.
    if (answerBufferFill < 0 || (answerBufferOnly >= 0 && answerBufferOnly != number)) return;
    std::memset(buffer, answerBufferFill, length);
    // Numbers start at 0, so the -1 that selects every buffer never matches and no text is kept.
    if (answerBufferOnly == number) {
        // The mask holds the opcode to two digits; with the largest number and length the text
        // still fits. ATA opcode ECh as buffer 3 reads "ATA command 3 opcode ECh, 512 bytes, to "
        // and the address.
        char text[64];
        std::snprintf(text, sizeof text, " command %ld opcode %02Xh, %u bytes, to ", number, opcode & 0xFFu, length);
        answerBufferCommand = kind + std::string(text) + address;
    }
}
#else
void fillAnswerBuffer(const char*, unsigned, const std::string&, std::uint8_t*, std::uint32_t, bool) {}
#endif

// The seconds a request waited in vain, when its transfer failed as one
// that got no answer within its time-out; else those the route found the
// request's own time-out ended it at (a controller that gave up on the
// device), when it was delivered.
std::uint32_t noAnswerSecondsOf(std::uint32_t lowLevelStatus, std::uint32_t routed = 0) {
    // Status 0 with 30 routed seconds gives 30; a failure other than the time-out gives 0 even
    // then.
    if (lowLevelStatus == 0) return routed;
    return lowLevelStatus == platform::kErrorRequestTimedOut ? lastNoAnswerSeconds() : 0;
}

// Only a buffer that carries nothing out: one of both ways holds the data sent.
bool takesAnswerOnly(std::uint32_t direction) { return direction == DataIn; }

}  // namespace

#if defined(CORVEX_FUZZING_BUILD)
void setAnswerBufferFill(int byte, long only) {
    answerBufferFill = byte;
    answerBufferOnly = only;
    answerBuffers = 0;
    answerBufferCommand.clear();
}

long answerBuffersSeen() { return answerBuffers; }

std::string answerBufferFilled() { return answerBufferCommand; }
#endif

bool SendATACommand(const std::string& address, ATARequest& request) {
    fillAnswerBuffer("ATA", request.currentRegisters[RegisterCommand], address, request.data, request.dataLength,
                     takesAnswerOnly(request.direction));
    // The node stays open while target lives, so the worker must be done with it before the
    // return.
    AddressedNode target(address);
    const bool result = SendATARequest(target.node, target.fields, request);
    // No routed value is passed, so a delivered command gets 0 whatever the field held before.
    request.noAnswerSeconds = static_cast<std::uint16_t>(noAnswerSecondsOf(request.lowLevelStatus));
    return result;
}

bool SendBMICCommand(const std::string& address, BMICRequest& request) {
    fillAnswerBuffer("BMIC", request.opcode, address, request.data, request.dataLength,
                     takesAnswerOnly(request.direction));
    AddressedNode target(address);
    const bool result = SendBMICRequest(target.node, target.fields, request);
    // The field is both input and output: the seconds the worker left there survive only when the
    // low-level status is 0.
    request.noAnswerSeconds = noAnswerSecondsOf(request.lowLevelStatus, request.noAnswerSeconds);
    return result;
}

bool SendSCSICommand(const std::string& address, SCSIRequest& request) {
    // A request without a CDB is announced as opcode 0, so a null pointer is not read.
    fillAnswerBuffer("SCSI", request.cdb && request.cdbLength ? request.cdb[0] : 0, address, request.data,
                     request.dataLength, takesAnswerOnly(request.direction));
    AddressedNode target(address);
    const bool result = RouteSCSIRequest(target.node, target.fields, request);
    request.noAnswerSeconds = noAnswerSecondsOf(request.lowLevelStatus, request.noAnswerSeconds);
    return result;
}

bool SendNVMECommand(const std::string& address, NVMERequest& request) {
    fillAnswerBuffer("NVMe", request.command[0], address, request.data, request.dataLength,
                     takesAnswerOnly(request.direction));
    AddressedNode target(address);
    const DeviceAddressFields& fields = target.fields;
    // This worker reports its status through a reference, not in the request, so it is copied over
    // below on success and failure alike.
    std::uint32_t lowLevelStatus = 0;
    bool result = SendNVMERequest(lowLevelStatus, target.node, request.direction, request.command, request.queue,
                                  request.data, request.dataLength, request.timeout, request.nvmeStatus,
                                  request.transferred);
    if (!result)
        Common::debugLog(Common::DebugNvme,
                         "SendNVMECommandEx failed for SPID_Driver_ID \"%s\" version \"%s\", device file \"%s\", "
                         "slot \"%s\"",
                         fields[FieldDriver].c_str(), fields[FieldDriverVersion].c_str(), fields[FieldNodePath].c_str(),
                         fields[FieldSlot].c_str());
    request.lowLevelStatus = lowLevelStatus;
    request.noAnswerSeconds = static_cast<std::uint16_t>(noAnswerSecondsOf(lowLevelStatus));
    return result;
}

bool SendSMPCommand(const std::string& address, SMPRequest& request) {
    // An SMP response buffer only receives, so no direction is asked.
    fillAnswerBuffer("SMP", request.function, address, request.response, request.responseLength, true);
    AddressedNode target(address);
    // Cleared first, so a reused request does not carry the status of its last command into this
    // one.
    request.lowLevelStatus = 0;
    return SendSMPRequest(target.node, SCSIRoute::of(target.fields), request);
}

bool SendLogicalIOCommandToNode(const std::string& address, LogicalIORequest& request) {
    fillAnswerBuffer("logical I/O", 0, address, request.data, request.dataLength,
                     takesAnswerOnly(request.direction));
    AddressedNode target(address);
    const DeviceAddressFields& fields = target.fields;
    std::uint32_t lowLevelStatus = 0;
    // The address fields are text; the protocol is turned into a 16-bit number here, while both
    // protocol addresses go on as strings.
    bool result = SendLogicalIOCommand(lowLevelStatus, target.node, Common::toUInt16(fields[FieldProtocol]),
                                       fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
                                       request.direction, request.lba, request.data, request.dataLength,
                                       request.blockSize);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendCSMICommand(const std::string& address, std::uint8_t selector) {
    // There is no request record here, so the caller learns success or failure but no status.
    AddressedNode target(address);
    return CSMIBackgroundActivity(target.node, target.fields, selector);
}

bool SendSISCommand(const std::string& address, std::uint8_t value) {
    AddressedNode target(address);
    return SendSISByte(target.node, value);
}

bool RescanBus(const std::string& address) {
    AddressedNode target(address);
    return RescanBusOnNode(target.node);
}

bool IsTraceEnabled() { return commandTiming; }

}  // namespace Interface::SysMod::Command
