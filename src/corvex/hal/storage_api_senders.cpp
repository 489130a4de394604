// The road of every command the bridge sends: the route choice by the
// adapter type of the device's controller, and the four senders, each with
// its own rule for success and its trace lines.
#include <algorithm>
#include <cstdint>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/command/ata_request.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/errors.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/scsi_command.h"
#include "varn/commands/scsi_request.h"
#include "varn/common/operation_return.h"
#include "varn/common/sense_data.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"

namespace hal {
namespace {

constexpr const char* OPERATION_WRITE_SCSI_COMMAND = "OPERATION_WRITE_SCSI_COMMAND";
constexpr const char* OPERATION_SEND_ATA_COMMAND = "OPERATION_SEND_ATA_COMMAND";
constexpr const char* OPERATION_READ_BMIC_COMMAND = "OPERATION_READ_BMIC_COMMAND";
constexpr const char* OPERATION_WRITE_BMIC_COMMAND = "OPERATION_WRITE_BMIC_COMMAND";
constexpr const char* ATTR_NAME_SCSI_REQUEST = "ATTR_NAME_SCSI_REQUEST";
constexpr const char* ATTR_NAME_ATA_REQUEST = "ATTR_NAME_ATA_REQUEST";
constexpr const char* ATTR_NAME_SCSI_COMMAND = "ATTR_NAME_SCSI_COMMAND";
constexpr const char* ATTR_NAME_BMIC_COMMAND = "ATTR_NAME_BMIC_COMMAND";

constexpr std::uint8_t ataPassThrough16 = 0x85;
// The sense area of every request the bridge builds.
constexpr std::uint32_t requestSenseArea = 32;

const char* verdict(bool result) { return result ? "succeeded" : "failed"; }
char agreement(bool result, bool library) { return result == library ? ' ' : '*'; }

// The ATA status return descriptor (09h) of descriptor-format sense, when it
// came whole: its error register (0 when none came) and whether its status
// register has ERR clear.
struct AtaStatusReturn {
    bool came = false;
    std::uint8_t error = 0;
    bool errClear = false;
};
AtaStatusReturn ataStatusReturn(const Common::SenseData& sense) {
    const int at = sense.descriptorOffset(0x09, 12);
    if (at < 0) return {};
    const auto p = static_cast<std::uint32_t>(at);
    return {true, sense.at(p + 3), (sense.at(p + 13) & 0x01) == 0};
}

// The device refused the command as one it does not offer: ILLEGAL REQUEST
// with INVALID COMMAND OPERATION CODE or INVALID FIELD IN CDB (the refusal
// that is never sent again). Such a command did not fail: its answer is
// that the device has no such thing.
bool refusedAsUnsupported(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
    return senseKey == 0x05 && (asc == 0x20 || asc == 0x24) && ascq == 0;
}

// The same from the sense bytes of a request (fixed or descriptor format).
bool senseRefusesAsUnsupported(const Common::SenseData& sense) {
    return sense.codesCame() && refusedAsUnsupported(sense.senseKey(), sense.asc(), sense.ascq());
}

void traceStatusFields(std::uint32_t lowLevel, std::uint32_t command, std::uint32_t scsi) {
    bridgeTrace(
        "    i32LowLevelStatus ... 0x%08X\n    wCommandStatus ...... 0x%08X\n    bScsiStatus ......... 0x%08X\n",
        lowLevel, command, scsi);
}

// A command sent through the library succeeded when the library said so
// and the command reports no low-level, SCSI or command failure (command
// status 2 counts as success); traced, with the status and sense fields of
// a failure.
bool judgeCommand(const SCSIStatus& command, bool library, const std::string& label) {
    const bool result = library && command.lowLevelStatus() == 0 && command.scsiStatus() == 0 &&
                        (command.commandStatus() == 0 || command.commandStatus() == 2);
    bridgeTrace("%u: %s command %s %c\n", traceThreadId(), label.c_str(), verdict(result), agreement(result, library));
    if (!result) {
        traceStatusFields(command.lowLevelStatus(), command.commandStatus(), command.scsiStatus());
        bridgeTrace(
            "    bSenseKey ........... 0x%08X\n    bASC ................ 0x%08X\n    bASCQ ............... 0x%08X\n",
            command.senseKey(), command.asc(), command.ascq());
    }
    return result;
}

// The answer to a request, which the library writes no status into: what
// its operation published, else the sense data that reached the request.
std::string describeRequestAnswer(const Interface::SysMod::Command::SCSIRequest& request,
                                  const Core::OperationReturn& answer) {
    if (!answer.isSuccess()) return describeAnswer(answer);
    if (request.lowLevelStatus != 0)
        return describeStatus({request.lowLevelStatus, 0, 0, 0, 0, 0, request.noAnswerSeconds}, std::string());
    // The sense data that came, of either format, tells the answer.
    const Common::SenseData sense(request.sense, request.senseLength, requestSenseArea);
    if (sense.format() != Common::SenseData::Format::None)
        return describeStatus({0, 0, 0x02, sense.senseKey(), sense.asc(), sense.ascq()}, describeAnswer(answer));
    return describeAnswer(answer);
}

// The same as facts.
RequestAnswer answerOfRequest(const Interface::SysMod::Command::SCSIRequest& request,
                              const Core::OperationReturn& answer) {
    if (!answer.isSuccess()) return answerOfOperation(answer);
    if (request.lowLevelStatus != 0 && request.carrierCut) {
        RequestAnswer cut;
        carriedCut(cut, request.carrierBytes);
        return cut;
    }
    if (request.lowLevelStatus != 0)
        return answerFromStatus(request.lowLevelStatus, 0, 0, 0, 0, 0, request.noAnswerSeconds);
    const Common::SenseData sense(request.sense, request.senseLength, requestSenseArea);
    if (sense.format() != Common::SenseData::Format::None)
        return answerFromStatus(0, 0, 0x02, sense.senseKey(), sense.asc(), sense.ascq());
    return answerOfOperation(answer);
}

// The answer of a command the library ran, from its status fields: the
// transport's failure, the sense data of a CHECK CONDITION, another SCSI
// status or the controller's command status; what the operation published
// when the fields tell nothing.
std::string describeCommandAnswer(const SCSIStatus& command, const Core::OperationReturn& answer) {
    return describeStatus({command.lowLevelStatus(), command.commandStatus(), command.scsiStatus(), command.senseKey(),
                           command.asc(), command.ascq(), command.noAnswerSeconds()},
                          describeAnswer(answer));
}

RequestAnswer answerOfCommand(const SCSIStatus& command, const Core::OperationReturn& answer) {
    if (command.lowLevelStatus() == 0 && command.commandStatus() == 0 && command.scsiStatus() == 0 &&
        command.senseKey() == 0 && command.asc() == 0 && command.ascq() == 0)
        return answerOfOperation(answer);
    // The I/O control that carried it came back cut: that is its answer, not
    // the error status the transport made of it.
    std::uint32_t bytes = 0;
    if (command.lowLevelStatus() != 0 && command.carrierCut(bytes)) {
        RequestAnswer cut;
        carriedCut(cut, bytes, command.carrierControlCode());
        return cut;
    }
    return answerFromStatus(command.lowLevelStatus(), command.commandStatus(), command.scsiStatus(),
                            command.senseKey(), command.asc(), command.ascq(), command.noAnswerSeconds());
}

// The failure's facts, named by the label the command was sent with.
RequestAnswer failedRequest(RequestAnswer answer, const std::string& label, const std::string& text) {
    nameRequest(answer, label);
    answer.text = text;
    return answer;
}

}  // namespace

int StorageApiVarn::chooseRoute(const std::string& uniqueId, int& kind) {
    kind = 0;
    DevicePtr parent = findControllerParent(uniqueId);
    if (!parent) return RouteNone;
    const std::string adapterType = libraryAttributeText(parent, translateKey(HbaAttrAdapterType));
    if (adapterType == HbaAttrAdapterTypeValueVorel) {
        kind = 10;
        return RouteCommand;
    }
    if (adapterType == HbaAttrAdapterTypeValueGeneric) {
        DevicePtr device = findLibraryDevice(uniqueId);
        kind = device && device->HasOperation(OPERATION_SEND_ATA_COMMAND) ? kindAtaDevice : 7;
        return RouteRequest;
    }
    if (adapterType == HbaAttrAdapterTypeValueCsmi) {
        kind = 8;
        return RouteRequest;
    }
    if (adapterType == HbaAttrAdapterTypeValueNVMe) {
        kind = 9;
        return RouteRequest;
    }
    return RouteNone;
}

bool StorageApiVarn::sendScsiRequest(const DevicePtr& device, Interface::SysMod::Command::SCSIRequest& request,
                                     const std::string& label, int kind, bool* dataRequest) {
    lastCommandFailure.clear();
    lastCommandAnswer = RequestAnswer();
    if (kind == kindAtaDevice) {
        // The drive takes ATA commands itself: an ATA PASS-THROUGH(16) goes
        // as the ATA request it carries; nothing else can be sent.
        if (request.cdb == nullptr || request.cdbLength < 16 || request.cdb[0] != ataPassThrough16) return false;
        std::uint8_t cdb[16];
        for (unsigned i = 0; i < 16; ++i) cdb[i] = request.cdb[i];
        AtaRequest ata(cdb, request.data, request.dataLength);
        const bool sent = sendAtaRequest(device, ata, label, dataRequest);
        // The drive's own ATA request reports no count: one that succeeded
        // is taken whole.
        lastReceived = sent ? request.dataLength : 0;
        return sent;
    }

    bridgeTrace("\n%u: Sending %s request to device %s\n", traceThreadId(), label.c_str(),
                libraryAttributeText(device, Core::ATTR_NAME_UNIQUE_ID).c_str());
    OperationPtr operation = libraryOperation(device, OPERATION_WRITE_SCSI_COMMAND);
    if (!operation) return false;
    traceByteDump("CDB", request.cdb, request.cdbLength);
    const Core::OperationReturn answer =
        performLibraryOperation(device, operation, {{ATTR_NAME_SCSI_REQUEST, Core::AttributeValue(&request)}});
    const bool library = answer.isSuccess();

    // Every request the bridge builds has a sense area of 32 bytes.
    bool result = library && request.lowLevelStatus == 0 && request.commandStatus == 0 && request.scsiStatus == 0;
    if (result && request.sense != nullptr) {
        const std::uint8_t* sense = request.sense;
        const AtaStatusReturn ata = ataStatusReturn(Common::SenseData(sense, request.senseLength, requestSenseArea));
        result = sense[0] == 0 || (sense[0] == 0x72 && ata.came && (ata.error & 0x04) == 0 && ata.errClear);
    }

    bridgeTrace("%u: %s request %s %c\n", traceThreadId(), label.c_str(), verdict(result), agreement(result, library));
    // The library writes no status into the caller's record, only the sense
    // data: a device that answered with another status than GOOD shows in
    // the SCSI status the operation published, and with its sense data.
    lastCommandAnswered = result || request.scsiStatus != 0 ||
                          Corvex::toInt(answer.getAttributeString("ATTR_NAME_SCSI_STATUS"), 10) != 0 ||
                          (request.sense != nullptr && (request.sense[0] & 0x70) == 0x70);
    lastCommandNotSent = !result && request.notSent;
    lastReceived = std::min(request.transferred, request.dataLength);
    lastCommandFailure = result ? std::string() : label + " failed: " + describeRequestAnswer(request, answer);
    lastCommandAnswer =
        result ? RequestAnswer() : failedRequest(answerOfRequest(request, answer), label, lastCommandFailure);
    if (!result) {
        traceStatusFields(request.lowLevelStatus, request.commandStatus, request.scsiStatus);
        // The length the transport wrote back, within the bridge's area.
        traceSenseWords(request.sense, std::min(request.senseLength, requestSenseArea));
        noteFailedCommand(label, request.scsiStatus == 2 &&
                                     senseRefusesAsUnsupported(
                                         Common::SenseData(request.sense, request.senseLength, requestSenseArea)));
    }
    return result;
}

bool StorageApiVarn::sendAtaRequest(const DevicePtr& device, AtaRequest& request, const std::string& label,
                                    bool* dataRequest) {
    lastCommandFailure.clear();
    lastCommandAnswer = RequestAnswer();
    bridgeTrace("\n%u: Sending direct %s request to device %s\n", traceThreadId(), label.c_str(),
                libraryAttributeText(device, Core::ATTR_NAME_UNIQUE_ID).c_str());
    OperationPtr operation = libraryOperation(device, OPERATION_SEND_ATA_COMMAND);
    if (!operation) return false;
    if (request.getSenseLength() == 0) {
        bridgeTrace("NULL ATARequest structure, cannot issue request\n");
        return false;
    }
    const AtaRequest::Registers& previous = request.getPreviousRegisters();
    bool extended = false;
    for (std::uint8_t byte : previous) extended = extended || byte != 0;
    if (extended) traceByteDump("PreviousTaskFile", previous.data(), static_cast<unsigned>(previous.size()));
    traceByteDump("CurrentTaskFile", request.getCurrentRegisters().data(),
                  static_cast<unsigned>(request.getCurrentRegisters().size()));

    Interface::SysMod::Command::ATARequest* record = &request;
    const Core::OperationReturn answer =
        performLibraryOperation(device, operation, {{ATTR_NAME_ATA_REQUEST, Core::AttributeValue(record)}});
    const bool library = answer.isSuccess();

    // Judged from what the drive returned; a request the library did not
    // deliver leaves those fields clear, so it fails on the library's word.
    if (dataRequest != nullptr) *dataRequest = false;
    bool result = library;
    const std::uint8_t* sense = request.getSense();
    const std::uint32_t length = request.getSenseLength();
    if (result && sense != nullptr) {
        const std::uint8_t format = sense[0];
        if ((format == 0x70 || format == 0x71) && length > 4) {
            if (sense[4] & 0x01) result = false;
        } else if ((format == 0x72 || format == 0x73) && length > 21) {
            const AtaStatusReturn ata = ataStatusReturn(Common::SenseData(sense, length));
            if (!ata.came || ata.error != 0 || !ata.errClear) result = false;
        } else if (format != 0x70 && format != 0x71 && format != 0x72 && format != 0x73 && length > 6) {
            // The returned task file: error register, ..., status register.
            if (dataRequest != nullptr) *dataRequest = (sense[6] & 0x08) != 0;
            if (sense[0] != 0 || (sense[6] & 0x09) != 0) result = false;
        }
        if (result) result = request.getLowLevelStatus() == 0 && request.getCommandStatus() == 0;
    }

    bridgeTrace("%u: %s command %s %c\n", traceThreadId(), label.c_str(), verdict(result), agreement(result, library));
    // A drive that returned a task file or status answered the command,
    // whatever the library made of it: a command the drive aborted fails
    // there, with the registers the drive returned published (all zero when
    // the request never reached it).
    const std::string registers = answer.getAttributeString("ATTR_NAME_ATA_RESULT_REGISTERS");
    const bool returned = registers.find_first_not_of("0 ") != std::string::npos;
    lastCommandAnswered = result || (request.getLowLevelStatus() == 0 && (library || returned));
    lastCommandFailure = result                            ? std::string()
                         : request.getLowLevelStatus() != 0
                             ? label + " failed: " +
                                   describeStatus({request.getLowLevelStatus(), 0, 0, 0, 0, 0, request.noAnswerSeconds},
                                                  std::string())
                         : returned ? label + " failed: ATA registers " + registers
                                    : label + " failed: no answer";
    if (result) {
        lastCommandAnswer = RequestAnswer();
    } else {
        RequestAnswer facts;
        if (request.getLowLevelStatus() != 0) {
            facts = answerFromStatus(request.getLowLevelStatus(), 0, 0, 0, 0, 0, request.noAnswerSeconds);
        } else if (returned) {
            // The drive's error and status registers: it aborted the command.
            facts.answer = "check-condition";
            facts.scsiStatus = 0x02;
            facts.senseKey = 0x0B;
            facts.asc = 0;
            facts.ascq = 0;
        } else {
            facts.answer = "no-answer";
        }
        lastCommandAnswer = failedRequest(facts, label, lastCommandFailure);
    }
    if (!result) {
        if (request.getLowLevelStatus() != 0)
            bridgeTrace("    i32LowLevelStatus ... 0x%08X\n", request.getLowLevelStatus());
        if (request.getCommandStatus() != 0)
            bridgeTrace("    wCommandStatus ......     0x%04X\n", request.getCommandStatus());
        if (request.getScsiStatus() != 0)
            bridgeTrace("    bScsiStatus .........       0x%02X\n", request.getScsiStatus());
        traceSenseWords(sense, length);
        // A task file with ABRT in its error register: the drive does not
        // offer the command.
        const bool aborted = sense != nullptr && length > 6 && sense[0] != 0x70 && sense[0] != 0x71 &&
                             sense[0] != 0x72 && sense[0] != 0x73 && (sense[0] & 0x04) != 0;
        noteFailedCommand(label, aborted);
    }
    return result;
}

bool StorageApiVarn::sendScsiCommand(const DevicePtr& device, ScsiCommand& command, const std::string& operationName,
                                     const std::string& label, const std::uint8_t* cdb, unsigned cdbLength) {
    lastCommandFailure.clear();
    lastCommandAnswer = RequestAnswer();
    bridgeTrace("\n%u: Sending %s command to device %s\n", traceThreadId(), label.c_str(),
                libraryAttributeText(device, Core::ATTR_NAME_UNIQUE_ID).c_str());
    OperationPtr operation = libraryOperation(device, operationName);
    if (!operation) return false;
    if (cdb != nullptr && cdbLength != 0) traceByteDump("CDB", cdb, cdbLength);
    const Core::OperationReturn answer =
        performLibraryOperation(device, operation, {{ATTR_NAME_SCSI_COMMAND, Core::AttributeValue(&command)}});
    const bool result = judgeCommand(command, answer.isSuccess(), label);
    lastCommandAnswered = result || command.scsiStatus() != 0;
    lastReceived = command.receivedLength();
    lastCommandFailure = result ? std::string() : label + " failed: " + describeCommandAnswer(command, answer);
    lastCommandAnswer =
        result ? RequestAnswer() : failedRequest(answerOfCommand(command, answer), label, lastCommandFailure);
    if (!result)
        noteFailedCommand(label,
                          command.scsiStatus() == 2 && refusedAsUnsupported(command.senseKey(), command.asc(), command.ascq()));
    return result;
}

bool StorageApiVarn::sendBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& operationName,
                                     const std::string& label) {
    lastCommandFailure.clear();
    lastCommandAnswer = RequestAnswer();
    bridgeTrace("\n%u: Sending %s command to device %s\n", traceThreadId(), label.c_str(),
                libraryAttributeText(device, Core::ATTR_NAME_UNIQUE_ID).c_str());
    OperationPtr operation = libraryOperation(device, operationName);
    if (!operation) return false;
    const Core::OperationReturn answer =
        performLibraryOperation(device, operation, {{ATTR_NAME_BMIC_COMMAND, Core::AttributeValue(&command)}});
    const bool result = judgeCommand(command, answer.isSuccess(), label);
    // A node that did not open or a driver that stayed busy handed the
    // command to no controller.
    lastCommandNotSent = !result && command.request()->notSent;
    lastCommandFailure = result ? std::string() : label + " failed: " + describeCommandAnswer(command, answer);
    lastCommandAnswer =
        result ? RequestAnswer() : failedRequest(answerOfCommand(command, answer), label, lastCommandFailure);
    if (!result)
        noteFailedCommand(label,
                          command.scsiStatus() == 2 && refusedAsUnsupported(command.senseKey(), command.asc(), command.ascq()));
    return result;
}

bool StorageApiVarn::readBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& label) {
    return sendBmicCommand(device, command, OPERATION_READ_BMIC_COMMAND, label);
}

bool StorageApiVarn::writeBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& label) {
    return sendBmicCommand(device, command, OPERATION_WRITE_BMIC_COMMAND, label);
}

}  // namespace hal
