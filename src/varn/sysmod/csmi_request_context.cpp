/*
 * Carries CSMI and CISS requests to a storage miniport driver through the SCSI miniport I/O
 * control. Each request is a record that begins with a signed SrbIoControl header, and the same
 * buffer takes the reply, so the returned byte count is checked before any field is read at its
 * fixed offset. Plain queries go through information() into the shared reply_; SMP, SSP and
 * background requests go through send(), whose lastReturned_ then bounds what callers copy out.
 * CISS commands take a path of their own but report through the same context. Failures found here
 * leave their cause in lastError_, while a refusal in the driver's return code sets no error of
 * its own.
 */
#include "varn/sysmod/csmi_request_context.h"

#include <algorithm>
#include <vector>

#include "platform/storage_io.h"
#include "varn/commands/bmic_command.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/command_trace.h"

namespace Interface::SysMod::Command {
namespace {

using namespace platform;

constexpr const char* kSignatureAll = "CSMIALL";
constexpr const char* kSignatureMaker = "TVKCSMI";
constexpr const char* kSignatureSas = "CSMISAS";
constexpr const char* kSignatureCiss = "TVKCISS";
constexpr std::uint32_t kCsmiTimeout = 60;
// The CISS pass-through's time-out, and the command status of a command the
// controller ended at it (the device did not answer): the controller
// command reads the same status the same way.
constexpr std::uint32_t kCissTimeout = BmicCommand::kPassThroughTimeoutSeconds;
constexpr std::uint16_t kCissCommandTimedOut = BmicCommand::kCommandTimedOut;
// The last CISS command status that says the device answered (0 success,
// 1 the device's own status, 2 and 3 data under- and overrun).
constexpr std::uint16_t kCissDataOverrun = 3;
// A longer command block is refused with kErrorInvalidParameter before anything is sent; it is not
// cut to fit.
constexpr std::uint32_t kMaxCdb = 16;
// Bounds the SMP request and response data alike, not counting the four leading frame bytes, which
// the record keeps in separate fields.
constexpr std::uint32_t kSmpAreaBytes = 1016;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidData = 13;

// DataBoth satisfies this and takesData(), so such a request has its buffer copied out before the
// exchange and overwritten after it.
bool sendsData(std::uint32_t direction) { return direction == DataOut || direction == DataBoth; }
bool takesData(std::uint32_t direction) { return direction == DataIn || direction == DataBoth; }

// The PQI-style protocols (1, 4, 8) address their devices by LUN as well.
bool pqiStyle(const std::string& protocol) {
    // Settled before the conversion, so the answer does not rest on what stringToInt makes of
    // empty text.
    if (protocol.empty()) return false;
    std::int32_t p = Common::stringToInt(protocol);
    return p == ProtocolCsmiPqi || p == ProtocolCissPqi || p == ProtocolEsxPqi;
}

}  // namespace

// Sets the whole header in place, with returnCode starting at 0. The length comes from the caller;
// send() passes the bytes that follow the header.
void fillMiniportHeader(SrbIoControl& header, const char* signature, std::uint32_t timeout, std::uint32_t controlCode,
                        std::uint32_t length) {
    header.headerLength = sizeof(SrbIoControl);
    std::memset(header.signature, 0, sizeof header.signature);
    // The terminator is copied when it fits: a seven-character signature asks for 7 + 1 = 8 bytes.
    // A longer one is cut at the field's end.
    std::memcpy(header.signature, signature, std::min(std::strlen(signature) + 1, sizeof header.signature));
    header.timeout = timeout;
    header.controlCode = controlCode;
    header.returnCode = 0;
    header.length = length;
}

// The request must begin with an SrbIoControl, and reply_ must hold size bytes. The request itself
// is only copied, so the driver writes into reply_ alone. True means a whole record came back; the
// header's returnCode is not judged here and stays in reply_ for the caller.
bool CSMIRequestContext::information(DeviceNode& node, const void* request, std::uint32_t size) {
    // What failed, as the thread keeps it: this I/O control, by its
    // header's signature and function (a node that did not open sent none).
    const auto& header = *static_cast<const SrbIoControl*>(request);
    // One byte longer than the field and zero-filled, so the text is terminated even when the
    // signature fills the field.
    char signature[sizeof header.signature + 1] = {};
    std::memcpy(signature, header.signature, sizeof header.signature);
    // Captures by reference, so lastError_ has to be set before this is called. A cutBytes of -1
    // stands for a failed I/O control, any other value for the bytes of a short reply.
    const auto failed = [&](std::int64_t cutBytes) {
        noteFailedIoControl(kIoctlScsiMiniport, signature, header.controlCode, lastError_, lastNoAnswerSeconds(),
                            cutBytes);
        return false;
    };
    // Done ahead of the open check, whose early return notes nothing: an earlier request's failure
    // must not pass for this one's.
    Common::forgetFailedRequest();
    // A node that is not open thus leaves zeros in reply_, not the previous query's record.
    std::memset(reply_, 0, size);
    if (!node.isOpen()) {
        lastError_ = node.lastError();
        return false;
    }
    lastError_ = 0;
    std::memcpy(reply_, request, size);
    std::uint32_t returned = 0;
    if (!DeviceIoControlWithRetry(node, kIoctlScsiMiniport, reply_, size, reply_, size, returned, lastError_,
                                  kIoTries))
        return failed(-1);
    // The record is read at fixed offsets: a reply that did not come back
    // whole is no reply.
    if (returned < size) {
        Common::debugLog(Common::DebugCsmi, "CSMI information reply of %u bytes, %u expected",
                         static_cast<unsigned>(returned), static_cast<unsigned>(size));
        // Drops the partial record, so no caller can read fields from half a reply.
        std::memset(reply_, 0, size);
        lastError_ = kErrorInvalidData;
        return failed(returned);
    }
    return true;
}

// makerSignature_ picks the signature and the declared length together, 172 or 176. The buffer
// sent, and the reply size demanded, stay the full structure either way.
bool CSMIRequestContext::getDriverInfo(DeviceNode& node) {
    CsmiDriverInfoBuffer request{};
    fillMiniportHeader(request.header, makerSignature_ ? kSignatureMaker : kSignatureAll, kCsmiTimeout,
                       kCsmiGetDriverInfo, makerSignature_ ? 172 : 176);
    return information(node, &request, sizeof request);
}

// Uses the general signature whatever makerSignature_ says. getVendorControllerConfig sends the
// same control code, so the signature and the record's size are what tell the two queries apart.
bool CSMIRequestContext::getControllerConfig(DeviceNode& node) {
    CsmiControllerConfigBuffer request{};
    fillMiniportHeader(request.header, kSignatureAll, kCsmiTimeout, kCsmiGetControllerConfig, 180);
    return information(node, &request, sizeof request);
}

bool CSMIRequestContext::getVendorControllerConfig(DeviceNode& node) {
    CsmiVendorControllerConfigBuffer request{};
    fillMiniportHeader(request.header, kSignatureMaker, kCsmiTimeout, kCsmiGetControllerConfig, 168);
    return information(node, &request, sizeof request);
}

bool CSMIRequestContext::getControllerStatus(DeviceNode& node) {
    CsmiControllerStatusBuffer request{};
    fillMiniportHeader(request.header, makerSignature_ ? kSignatureMaker : kSignatureAll, kCsmiTimeout,
                       kCsmiGetControllerStatus, 36);
    return information(node, &request, sizeof request);
}

// Callers fill only the fields after the header, which is written here; size covers the whole
// buffer and must be at least the header's. fixedPart is the least reply the caller needs to read
// its fields. True means the exchange worked, not that the driver accepted the request: returnCode
// has to be tested as well.
bool CSMIRequestContext::send(DeviceNode& node, std::uint32_t controlCode, void* buffer, std::uint32_t size,
                              std::uint32_t& returnCode, std::uint32_t fixedPart) {
    Common::debugLog(Common::DebugCsmi, "CSMI(Opcode: 0x%08X) BS:%d", controlCode, static_cast<int>(size));
    // Reset before the open check, so a request that is never sent does not show the previous
    // one's results.
    returnCode = 0;
    lastReturned_ = 0;
    lastReplyCut_ = false;
    lastReturnCode_ = 0;
    if (!node.isOpen()) {
        lastError_ = node.lastError();
        Common::debugLog(Common::DebugCsmi, "CSMI(Opcode: 0x%08X) Failed. LLError: 0x%08X", controlCode, lastError_);
        return false;
    }
    lastError_ = 0;
    auto* header = static_cast<SrbIoControl*>(buffer);
    fillMiniportHeader(*header, kSignatureSas, kCsmiTimeout, controlCode, size - sizeof(SrbIoControl));
    std::uint32_t returned = 0;
    bool ok = DeviceIoControlWithRetry(node, kIoctlScsiMiniport, buffer, size, buffer, size, returned,
                                       lastError_, kIoTries);
    if (ok) {
        // The count serves as an offset into the buffer, hence the bound. The buffer also carried
        // the request, so the bytes past the reply are zeroed lest they be read as an answer.
        lastReturned_ = std::min(returned, size);
        std::memset(static_cast<std::uint8_t*>(buffer) + lastReturned_, 0, size - lastReturned_);
        // The header is demanded even when fixedPart is smaller, because returnCode is read from
        // it. After success, callers can subtract fixedPart from lastReturned_ without wrapping
        // below zero.
        if (lastReturned_ < std::max<std::uint32_t>(fixedPart, sizeof(SrbIoControl))) {
            Common::debugLog(Common::DebugCsmi, "CSMI(Opcode: 0x%08X) reply of %u bytes, %u expected", controlCode,
                             static_cast<unsigned>(lastReturned_), static_cast<unsigned>(fixedPart));
            ok = false;
            lastError_ = kErrorInvalidData;
            lastReplyCut_ = true;
        }
    }
    returnCode = ok ? header->returnCode : 0;
    lastReturnCode_ = returnCode;
    Common::debugLog(Common::DebugCsmi, "CSMI(Opcode: 0x%08X) Status: %s, ReturnCode: 0x%08X, LLError: 0x%08X",
                     controlCode, ok ? "OK" : "Failed", returnCode, lastError_);
    return ok;
}

// On success the response frame's type, function and result replace the request's own fields.
// responseLength is read as the capacity of the caller's buffer and is not updated.
// connectionStatus is set even when the driver's return code refuses the request, but not when
// send() fails.
bool CSMIRequestContext::smpPassThrough(DeviceNode& node, SMPRequest& request, std::uint8_t& connectionStatus) {
    if (!node.isOpen()) {
        lastError_ = node.lastError();
        return false;
    }
    if (request.requestLength > kSmpAreaBytes || (request.requestLength && !request.request)) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    auto buffer = std::make_unique<CsmiSmpPassThroughBuffer>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    buffer->phyIdentifier = request.phyIdentifier;
    buffer->portIdentifier = request.portIdentifier;
    buffer->connectionRate = 0;
    std::memcpy(buffer->destinationSasAddress, request.sasAddress, 8);
    // The CSMI record counts the frame from its frame type on.
    buffer->requestLength = request.requestLength + 4;
    buffer->requestFrameType = request.frameType;
    buffer->requestFunction = request.function;
    if (request.requestLength) std::memcpy(buffer->request, request.request, request.requestLength);
    std::uint32_t returnCode = 0;
    constexpr std::uint32_t kResponseArea = offsetof(CsmiSmpPassThroughBuffer, response);
    if (!send(node, kCsmiSmpPassThrough, buffer.get(), sizeof *buffer, returnCode, kResponseArea)) return false;
    connectionStatus = buffer->connectionStatus;
    if (returnCode != kCsmiStatusSuccess) {
        Common::debugLog(Common::DebugCsmi, "CSMIPT Failed. Code 0x%08X", returnCode);
        return false;
    }
    request.frameType = buffer->responseFrameType;
    request.function = buffer->responseFunction;
    request.functionResult = buffer->functionResult;
    request.responseByte3 = buffer->responseByte3;
    // The driver counts the response frame from its frame type on; bounded
    // by the record's area, the reply and the caller's buffer.
    std::uint32_t rest = buffer->responseBytes >= 4 ? buffer->responseBytes - 4 : 0;
    // A responseBytes of 60 leaves 60 - 4 = 56, and a caller's buffer of 32 bytes then gets 32.
    // The last term cannot wrap, since send() fails a reply shorter than kResponseArea.
    std::uint32_t count = std::min({rest, request.responseLength, kSmpAreaBytes, lastReturned_ - kResponseArea});
    if (count && request.response) std::memcpy(request.response, buffer->response, count);
    return true;
}

// Wraps the exchange so that each of its early returns still reaches the status trace, with
// lastError_ as the exchange left it.
bool CSMIRequestContext::sspPassThrough(DeviceNode& node, const CSMIAddress& address, SCSIRequest& request) {
    TraceCSMIRequest(address, request);
    bool result = sspExchange(node, address, request);
    TraceCSMIStatus(request, result, lastError_);
    return result;
}

bool CSMIRequestContext::sspExchange(DeviceNode& node, const CSMIAddress& address, SCSIRequest& request) {
    if (!node.isOpen()) {
        lastError_ = node.lastError();
        return false;
    }
    // A length without a buffer is refused here even for NoData, which the CISS path lets through.
    if (request.cdbLength > kMaxCdb || (request.dataLength && !request.data)) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    // The driver gets record and data as one block, the data directly after the record. The zero
    // fill means a read sends no leftover memory.
    std::vector<std::uint8_t> bytes(sizeof(CsmiSspPassThroughBuffer) + request.dataLength);
    CsmiSspPassThroughBuffer ssp{};
    // DataBoth goes out flagged as a write, yet its returned data is still copied back further
    // down.
    switch (request.direction) {
    case DataIn: ssp.flags = kCsmiSspRead; break;
    case DataOut:
    case DataBoth: ssp.flags = kCsmiSspWrite; break;
    case NoData: ssp.flags = kCsmiSspUnspecified; break;
    default: break;
    }
    if (sendsData(request.direction) && request.dataLength)
        std::memcpy(bytes.data() + sizeof ssp, request.data, request.dataLength);
    ssp.phyIdentifier = address.phy;
    ssp.portIdentifier = kCsmiAnyPort;
    ssp.connectionRate = 0;
    std::memcpy(ssp.destinationSasAddress, address.sasAddress, 8);
    // These devices get the same eight address bytes as LUN and as destination; for the others the
    // LUN stays zero.
    if (pqiStyle(node.protocol())) std::memcpy(ssp.lun, address.sasAddress, 8);
    ssp.cdbLength = request.cdbLength;
    if (request.cdbLength) std::memcpy(ssp.cdb, request.cdb, request.cdbLength);
    ssp.dataLength = request.dataLength;
    // Copied in only once the fields are set. send() writes the header into the block, not into
    // ssp, so ssp is read back from the block afterwards.
    std::memcpy(bytes.data(), &ssp, sizeof ssp);

    std::uint32_t returnCode = 0;
    if (!send(node, kCsmiSspPassThrough, bytes.data(), static_cast<std::uint32_t>(bytes.size()), returnCode,
              sizeof ssp))
        return false;
    std::memcpy(&ssp, bytes.data(), sizeof ssp);
    // Taken before the return code is judged, so the caller sees the record's status even for a
    // refused command.
    request.scsiStatus = ssp.scsiStatus;
    if (returnCode != kCsmiStatusSuccess) {
        Common::debugLog(Common::DebugCsmi, "CSMIPT Failed. Code 0x%08X", returnCode);
        return false;
    }
    // The driver's count is bounded by the buffer it came in.
    std::uint32_t transferred =
        std::min({ssp.dataBytes, request.dataLength, lastReturned_ - static_cast<std::uint32_t>(sizeof ssp)});
    // If 512 bytes were asked for and counted but only 100 followed the record, 100 are copied and
    // the other 412 zeroed, so the caller's buffer keeps no old contents.
    if (takesData(request.direction) && request.dataLength) {
        std::memcpy(request.data, bytes.data() + sizeof ssp, transferred);
        std::memset(request.data + transferred, 0, request.dataLength - transferred);
    }
    // dataLength changes meaning here, from the size asked for to the bytes moved. A caller that
    // reuses the request must set it again.
    request.dataLength = transferred;
    request.transferred = transferred;
    Common::debugLog(Common::DebugCsmi, "BSSPStatus = 0x%02X", ssp.sspStatus);
    if (ssp.dataPresent == kCsmiSspSenseDataPresent && request.sense && request.senseLength) {
        // The length is stored high byte first: 0x00, 0x12 gives 18. It is then capped by the
        // caller's sense buffer and the record's response area.
        std::uint32_t length = static_cast<std::uint32_t>(ssp.responseLength[0]) << 8 | ssp.responseLength[1];
        std::uint32_t count = std::min({request.senseLength, length, static_cast<std::uint32_t>(sizeof ssp.response)});
        std::memcpy(request.sense, ssp.response, count);
    }
    return true;
}

// A nonzero selector pauses, zero resumes. The driver's return code does not affect the result; it
// remains in lastReturnCode_. Only the header is demanded of the reply, as nothing beyond it is
// read.
bool CSMIRequestContext::setBackgroundActivity(DeviceNode& node, const CSMIAddress& address, std::uint8_t selector) {
    CsmiBackgroundActivityBuffer buffer{};
    std::memcpy(buffer.sasAddress, address.sasAddress, 8);
    std::uint32_t returnCode = 0;
    return send(node, selector ? kCsmiPauseBackgroundActivity : kCsmiResumeBackgroundActivity, &buffer, sizeof buffer,
                returnCode, sizeof(SrbIoControl));
}

namespace {

// cutTo: the bytes of a reply that came back without its whole record
// (kNotCut otherwise).
constexpr std::uint32_t kNotCut = 0xFFFFFFFFu;

// Hands its results back through references, which CISSPassThrough stores in the context. With
// reportCommandStatus a command the controller did not complete still returns true, and the caller
// must judge request.commandStatus; without it the same command returns false.
bool cissExchange(std::uint32_t& lastError, std::uint32_t& cutTo, DeviceNode& node, const std::uint8_t lun[8],
                  SCSIRequest& request, bool reportCommandStatus) {
    cutTo = kNotCut;
    if (request.cdbLength > kMaxCdb || (request.dataLength && !request.data && request.direction != NoData)) {
        lastError = kErrorInvalidParameter;
        return false;
    }
    // With NoData a nonzero dataLength only sizes the area; the caller's buffer is neither read
    // nor written.
    bool hasData = request.direction != NoData && request.dataLength;
    // Without data at least 8 bytes still follow the record: dataLength 0 gives an area of 8 and a
    // header length of 8 + 120 = 128. A 512-byte transfer gives 632.
    std::uint32_t area = hasData ? request.dataLength : std::max(request.dataLength, 8u);
    std::vector<std::uint8_t> bytes(sizeof(CissPassThroughBuffer) + area);
    CissPassThroughBuffer ciss{};
    fillMiniportHeader(ciss.header, kSignatureCiss, kCissTimeout, kCissPassThrough, area + 120);
    if (request.direction == DataIn) {
        ciss.direction = kCissDirectionRead;
    } else if (sendsData(request.direction)) {
        ciss.direction = kCissDirectionWrite;
        if (hasData) std::memcpy(bytes.data() + sizeof ciss, request.data, request.dataLength);
    } else {
        ciss.direction = kCissDirectionNone;
    }
    std::memcpy(ciss.lun, lun, 8);
    ciss.cdbLength = request.cdbLength;
    if (request.cdbLength) std::memcpy(ciss.cdb, request.cdb, request.cdbLength);
    ciss.timeout = kCissTimeout;
    std::memcpy(bytes.data(), &ciss, sizeof ciss);

    std::uint32_t returned = 0, error = 0;
    bool ok = DeviceIoControlWithRetry(node, kIoctlScsiMiniport, bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size()), bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size()), returned, error, kIoTries);
    lastError = error;
    if (!ok) return false;
    // A reply without its whole record is no reply.
    if (returned < sizeof ciss) {
        lastError = kErrorInvalidData;
        cutTo = returned;
        return false;
    }
    std::memcpy(&ciss, bytes.data(), sizeof ciss);
    // A refusal by the driver ends here before any field of the request has been changed.
    if (ciss.header.returnCode != 0) return false;
    // The driver's residue is bounded by the buffer it came in, the data by
    // the bytes that came back.
    if (hasData) {
        const std::uint32_t arrived = std::min<std::uint32_t>(returned, static_cast<std::uint32_t>(bytes.size())) -
                                      static_cast<std::uint32_t>(sizeof ciss);
        // With 512 bytes asked for and a residue of 100, 412 were moved; a residue above 512 gives
        // 0 and does not wrap. If only 300 bytes came back, a read counts 300. A plain write is
        // not held to the bytes that came back.
        request.transferred = request.dataLength - std::min(ciss.residualCount, request.dataLength);
        if (takesData(request.direction)) request.transferred = std::min(request.transferred, arrived);
    }
    if (takesData(request.direction) && hasData) {
        std::memcpy(request.data, bytes.data() + sizeof ciss, request.transferred);
        std::memset(request.data + request.transferred, 0, request.dataLength - request.transferred);
    }
    request.scsiStatus = ciss.scsiStatus;
    if (reportCommandStatus) request.commandStatus = ciss.commandStatus;
    // Past a data under- or overrun the controller did not complete the
    // command (it timed out, was aborted or refused): no status or data came
    // from the device. A caller that does not read the command status gets
    // a failed request, not zeroed data with a good status.
    if (!reportCommandStatus && ciss.commandStatus > kCissDataOverrun) {
        // Data may already have been copied above, so the zero count tells the caller that none of
        // it is valid.
        request.transferred = 0;
        // One the controller gave up waiting for got no answer within the
        // pass-through's time-out. (A caller that reads the command status
        // reads it there.)
        if (ciss.commandStatus == kCissCommandTimedOut) {
            lastError = platform::kErrorRequestTimedOut;
            noteNoAnswerWithin(kCissTimeout);
        }
        return false;
    }
    // No presence flag is consulted, unlike on the SSP path: the sense area is copied for each
    // command that gets this far, whatever its scsiStatus.
    if (request.sense && request.senseLength)
        std::memcpy(request.sense, ciss.sense, std::min<std::uint32_t>(request.senseLength, sizeof ciss.sense));
    return true;
}

}  // namespace

bool CISSPassThrough(CSMIRequestContext& context, DeviceNode& node, const std::uint8_t lun[8], SCSIRequest& request,
                     bool reportCommandStatus) {
    context.lastReplyCut_ = false;
    context.lastReturned_ = 0;
    // Returns before the trace, so a CISS request on a node that is not open leaves no trace
    // entry, where sspPassThrough would write one.
    if (!node.isOpen()) {
        context.lastError_ = node.lastError();
        return false;
    }
    TraceCISSRequest(request);
    std::uint32_t cutTo = kNotCut;
    bool result = cissExchange(context.lastError_, cutTo, node, lun, request, reportCommandStatus);
    // A reply cut to 0 bytes is still a cut one, which is why the marker for a whole reply is
    // kNotCut and not 0.
    context.lastReplyCut_ = cutTo != kNotCut;
    // Holds a count only for a cut reply and 0 otherwise, whereas send() keeps the count on
    // success too.
    context.lastReturned_ = context.lastReplyCut_ ? cutTo : 0;
    TraceCISSStatus(request, result, context.lastError_);
    return result;
}

// The address reads as CSMI, the phy number and the SAS address in hex, parted by colons. In one
// that starts with "CSMI:12:" the second colon is at index 7, so the phy is the two characters
// from index 5. An address of another form returns false with nothing sent.
bool CSMIBackgroundActivity(DeviceNode& node, const DeviceAddressFields& fields, std::uint8_t selector) {
    const std::string& address = fields[FieldProtocolAddress];
    if (address.compare(0, 5, "CSMI:") != 0) return false;
    std::size_t colon = address.find(':', 5);
    if (colon == std::string::npos) return false;
    CSMIAddress target;
    target.phy = Common::stringToUInt8(address.substr(5, colon - 5));
    hexTextToBytes(address.substr(colon + 1), target.sasAddress, sizeof target.sasAddress);
    // The context lives only for this call, so the caller learns success or failure but not the
    // error behind it.
    CSMIRequestContext context(false);
    return context.setBackgroundActivity(node, target, selector);
}

}  // namespace Interface::SysMod::Command
