/*
 * Sends SCSI, BMIC and SMP requests to a device node over the transport that the route's protocol
 * number selects. RouteSCSIRequest and SendBMICRequest hand a SCSIRequest to SendSCSIRequest,
 * which calls routeRequest; that decodes the text addresses into a Target and picks CISS, SIS,
 * CSMI or the system's own SCSI pass-through. SendSMPRequest wraps its frame in a CSMI buffer and,
 * for the non-SIS tunnels, goes back through SendSCSIRequest with it. Results travel in the
 * caller's request structure, so a false return is read together with lowLevelStatus, scsiStatus
 * and the carrier fields. No state is kept between calls, and the node must already be open.
 */
#include "varn/sysmod/request_workers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/command_trace.h"

namespace Interface::SysMod::Command {
namespace {

using namespace platform;

// These three are Windows error numbers that this code puts into lowLevelStatus itself, so a
// request refused here reads like one the system refused.
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kMaxCdb = 16;
// Both the largest SMP request accepted and the most response bytes copied back.
constexpr std::uint32_t kSmpAreaBytes = 1016;
constexpr std::uint32_t kTunnelSense = 32;
constexpr std::uint32_t kTunnelTimeout = 60;
// The timeout of the outer SCSI command on the CISS road; the CSMI header inside it carries
// kTunnelTimeout instead.
constexpr std::uint32_t kSmpTunnelScsiTimeout = 30;
constexpr std::uint8_t kTunnelOpcode = 0x68;
constexpr std::uint8_t kBmicRead = 0x26;
constexpr std::uint8_t kBmicWrite = 0x27;
constexpr std::uint8_t kScsiGood = 0x00;

// A text shorter than the prefix compares unequal, so an empty address matches none of the kinds.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The length test matters because substr throws when n lies past the end; an address of only
// "CISS" gives an empty string here.
std::string after(const std::string& text, std::size_t n) { return text.size() > n ? text.substr(n) : std::string(); }

// DataBoth counts in both of these tests, so code that asks one must not take it as excluding the
// other.
bool sendsData(std::uint32_t direction) { return direction == DataOut || direction == DataBoth; }
bool takesData(std::uint32_t direction) { return direction == DataIn || direction == DataBoth; }

// What the protocol addresses of a route name.
struct Target {
    std::uint8_t lun[8] = {};
    // Set by the kind of address alone, whatever bytes its text gave.
    bool lunKnown = false;
    SCSIAddress own;
    bool hasScsiAddress = false;
    // Keeps its default values when the parent address is not a SCSI one.
    SCSIAddress parent;
    CSMIAddress csmi;
    bool hasCsmiAddress = false;
};

// Turns the text addresses of a route into binary ones. The four-letter kind and one separator
// take up the first five characters, hence the offset 5 throughout. An unrecognised kind leaves
// every flag false, and it is the caller's job to test the flag its protocol needs.
Target decode(const SCSIRoute& route) {
    Target t;
    const std::string& address = route.protocolAddress;
    if (startsWith(address, "CISS")) {
        // An expander is reached through the LUN of its parent, so the parent's text is parsed in
        // place of its own.
        const std::string& lunText = route.deviceKind == "EXPANDER" ? route.parentAddress : address;
        hexTextToBytes(after(lunText, 5), t.lun, sizeof t.lun);
        t.lunKnown = true;
    } else if (startsWith(address, "BMIC")) {
        // The number goes low byte first into the LUN: 300 is 012Ch and gives 2C 01 00 40, then
        // four zero bytes.
        std::uint16_t number = Common::toUInt16(after(address, 5));
        t.lun[0] = static_cast<std::uint8_t>(number & 0xFF);
        t.lun[1] = static_cast<std::uint8_t>(number >> 8);
        t.lun[3] = 0x40;
        t.lunKnown = true;
    } else if (startsWith(address, "SCSI")) {
        ParseSCSIAddress(address, t.own.bus, t.own.target, t.own.lun);
        t.hasScsiAddress = true;
    } else if (startsWith(address, "CSMI")) {
        // The text up to the next colon is the phy and the rest is the SAS address in hex. Without
        // that colon the whole rest is the phy and the SAS address keeps its default. An empty phy
        // leaves hasCsmiAddress false, which makes routeRequest refuse a ProtocolCsmi route.
        std::size_t colon = address.find(':', 5);
        std::string phy = colon == std::string::npos ? after(address, 5) : address.substr(5, colon - 5);
        if (!phy.empty()) {
            t.csmi.phy = Common::stringToUInt8(phy);
            if (colon != std::string::npos)
                hexTextToBytes(address.substr(colon + 1), t.csmi.sasAddress, sizeof t.csmi.sasAddress);
            t.hasCsmiAddress = true;
        }
    }
    if (startsWith(route.parentAddress, "SCSI"))
        ParseSCSIAddress(route.parentAddress, t.parent.bus, t.parent.target, t.parent.lun);
    return t;
}

std::string hexPairs(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two digits and the terminator; only the first pair goes without the space,
    // so 0Ah, FFh becomes "0A FF".
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// The 16-byte CDB that carries a CSMI buffer to the controller: 27h, the
// CSMI control code at 5, 68h, the buffer's length.
void tunnelCdb(std::uint8_t cdb[16], std::uint8_t csmiCode, std::uint32_t total) {
    std::memset(cdb, 0, 16);
    cdb[0] = kBmicWrite;
    cdb[5] = csmiCode;
    cdb[6] = kTunnelOpcode;
    // The length is stored high byte first in 16 bits, so 1400 (0578h) gives 05 78. Anything above
    // FFFFh would lose its top bits, which is why sisSspTunnel bounds its total beforehand.
    cdb[7] = static_cast<std::uint8_t>(total >> 8);
    cdb[8] = static_cast<std::uint8_t>(total);
}

// The BMIC write that carries a CSMI payload of total bytes (both ways) to
// the controller, its CDB built into cdb, with the caller's sense buffer.
SCSIRequest tunnelCarrier(std::uint8_t (&cdb)[16], std::uint8_t csmiCode, std::uint8_t* payload, std::uint32_t total,
                          std::uint8_t (&sense)[kTunnelSense]) {
    // The returned request only points at cdb, payload and sense, so all three must outlive it.
    // The array references keep sizeof at the full 16 and 32 bytes, where a plain pointer would
    // give the pointer's size.
    tunnelCdb(cdb, csmiCode, total);
    SCSIRequest carrier;
    // One buffer serves both ways: the answer overwrites the request in payload.
    carrier.direction = DataBoth;
    carrier.cdb = cdb;
    carrier.cdbLength = sizeof cdb;
    carrier.data = payload;
    carrier.dataLength = total;
    carrier.sense = sense;
    carrier.senseLength = sizeof sense;
    return carrier;
}

void tunnelHeader(SrbIoControl& header, std::uint32_t controlCode, std::uint32_t total) {
    std::memset(&header, 0, sizeof header);
    header.headerLength = sizeof(SrbIoControl);
    header.timeout = kTunnelTimeout;
    header.controlCode = controlCode;
    // The length counts what follows the header, not the header itself, so total must be at least
    // the header's size or the unsigned result wraps.
    header.length = total - sizeof(SrbIoControl);
}

void dumpSspPayload(const char* heading, const std::vector<std::uint8_t>& payload) {
    constexpr auto mask = Common::DebugRawDump;
    // The record is copied out of the byte buffer, so the payload must hold at least one whole
    // record; sisSspTunnel sizes it so.
    CsmiSspPassThroughBuffer ssp;
    std::memcpy(&ssp, payload.data(), sizeof ssp);
    auto total = static_cast<int>(payload.size());
    Common::debugLog(mask, "BMIC 0x68 Payload (%s ioctl). Total Length: %d", heading, total);
    Common::debugLog(mask, "CSMI Header. Length: %d", static_cast<int>(sizeof(SrbIoControl)));
    Common::debugLog(mask, "   HeaderLength: 0x%08X (%d)", ssp.header.headerLength, static_cast<int>(ssp.header.headerLength));
    // The eight signature bytes carry no terminator of their own; the ninth, zero byte ends the
    // string for %s.
    char signature[9] = {};
    std::memcpy(signature, ssp.header.signature, 8);
    Common::debugLog(mask, "   Signature   : %s", signature);
    Common::debugLog(mask, "   Timeout     : 0x%08X (%d)", ssp.header.timeout, static_cast<int>(ssp.header.timeout));
    Common::debugLog(mask, "   ReturnCode  : 0x%08X (%d)", ssp.header.returnCode, static_cast<int>(ssp.header.returnCode));
    Common::debugLog(mask, "   Length      : 0x%08X (%d)", ssp.header.length, static_cast<int>(ssp.header.length));
    Common::debugLog(mask, "CSMI SSP Passthrough Parameters. Length: %d", 72);
    Common::debugLog(mask, "   LUN Address : %s", hexPairs(ssp.lun, 8).c_str());
    Common::debugLog(mask, "   CDB Length  : 0x%02X (%d)", ssp.cdbLength, ssp.cdbLength);
    // The length byte may come from a reply, so it is held to the 16 bytes the CDB field has.
    Common::debugLog(mask, "   CDB         : %s", hexPairs(ssp.cdb, std::min<std::size_t>(ssp.cdbLength, 16)).c_str());
    Common::debugLog(mask, "   Data Length : 0x%08X (%d)", ssp.dataLength, static_cast<int>(ssp.dataLength));
    // The subtraction is unsigned, so the payload must be at least 368 bytes long. The dump then
    // stops at the end of the payload even if the record claims more data.
    std::uint32_t data = std::min<std::uint32_t>(ssp.dataLength, static_cast<std::uint32_t>(payload.size()) - 368);
    if (ssp.dataLength != 0) {
        Common::debugLog(mask, "   Data Buffer:");
        Common::debugHexDump(mask, payload.data() + 368, static_cast<std::int32_t>(data));
    }
    Common::debugLog(mask, "CSMI SSP Passthrough Status. Length: %d", 268);
    Common::debugLog(mask, "   ConnectionStatus: 0x%02X (%d)", ssp.connectionStatus, ssp.connectionStatus);
    Common::debugLog(mask, "   SSP Status  : 0x%02X (%d)", ssp.sspStatus, ssp.sspStatus);
    Common::debugLog(mask, "   Data Present: 0x%02X (%d)", ssp.dataPresent, ssp.dataPresent);
    // High byte first: 00h 12h is 18 sense bytes.
    int senseLength = ssp.responseLength[0] << 8 | ssp.responseLength[1];
    Common::debugLog(mask, "   Sense Length: 0x%02X 0x%02X (%d)", ssp.responseLength[0], ssp.responseLength[1], senseLength);
    if (senseLength != 0)
        Common::debugLog(mask, "   Sense Data  : %s",
                         hexPairs(ssp.response, std::min<std::size_t>(senseLength, sizeof ssp.response)).c_str());
}

// A SIS request block whose I/O control came back without it: that SCSI
// miniport I/O control came back cut.
void noteCarrierCut(const SISOutcome& outcome, SCSIRequest& request) {
    // carrierControlCode stays 0 here, which is how SendBMICRequest tells a cut miniport I/O
    // control from a cut system pass-through.
    if (!outcome.replyCut) return;
    request.carrierCut = true;
    request.carrierBytes = outcome.returned;
}

// A SCSI request to a drive behind a SIS controller: a CSMI SSP buffer in
// the 68h tunnel to the controller's bus, target and lun.
bool sisSspTunnel(DeviceNode& node, const SCSIAddress& controller, const std::uint8_t lun[8], SCSIRequest& request) {
    // The whole payload, not just the data, must fit the 16-bit length in the tunnel CDB. Refusing
    // it here, before anything is allocated or sent, also keeps the sum for total from wrapping.
    if (request.cdbLength > kMaxCdb || (request.dataLength && !request.data) ||
        request.dataLength > 0xFFFF - sizeof(CsmiSspPassThroughBuffer) - kTunnelSspExtra) {
        request.lowLevelStatus = kErrorInvalidParameter;
        return false;
    }
    auto total = static_cast<std::uint32_t>(request.dataLength + sizeof(CsmiSspPassThroughBuffer) + kTunnelSspExtra);
    std::vector<std::uint8_t> payload(total);
    CsmiSspPassThroughBuffer ssp{};
    tunnelHeader(ssp.header, kCsmiSspPassThrough, total);
    std::memcpy(ssp.lun, lun, 8);
    ssp.cdbLength = request.cdbLength;
    if (request.cdbLength) std::memcpy(ssp.cdb, request.cdb, request.cdbLength);
    switch (request.direction) {
    case DataIn: ssp.flags = kCsmiSspRead; break;
    case DataOut: ssp.flags = kCsmiSspWrite; break;
    case DataBoth: ssp.flags = kCsmiSspReadWrite; break;
    default: ssp.flags = kCsmiSspUnspecified; break;
    }
    ssp.dataLength = request.dataLength;
    std::memcpy(payload.data(), &ssp, sizeof ssp);
    // For a read the data area stays zero-filled from the vector's construction.
    if (sendsData(request.direction) && request.dataLength)
        std::memcpy(payload.data() + sizeof ssp, request.data, request.dataLength);

    std::uint8_t cdb[16];
    std::uint8_t sense[kTunnelSense] = {};
    // Only the low byte of the control code goes into the CDB; the header inside the payload holds
    // the full code.
    SCSIRequest carrier =
        tunnelCarrier(cdb, static_cast<std::uint8_t>(kCsmiSspPassThrough), payload.data(), total, sense);

    dumpSspPayload("before", payload);
    SISOutcome outcome;
    bool delivered = SISPassThrough(node, controller, carrier, outcome);
    Common::debugLog(Common::DebugRawDump, "SrbStatus: 0x%02X", outcome.srbStatus);
    dumpSspPayload("after", payload);
    // Nothing reached the controller and back, so the system's error is the whole result and
    // neither scsiStatus nor the data is touched.
    if (!delivered) {
        request.lowLevelStatus = outcome.error;
        noteCarrierCut(outcome, request);
        return false;
    }
    // The controller refused the tunnel itself: its own status and sense.
    if (outcome.scsiStatus != kScsiGood) {
        // The return is true although the command failed: true means that an answer came, and the
        // caller must still look at scsiStatus.
        request.scsiStatus = outcome.scsiStatus;
        if (request.sense && request.senseLength)
            std::memcpy(request.sense, sense, std::min<std::uint32_t>(request.senseLength, outcome.senseLength));
        return true;
    }
    // The tunnel's answer holds the SSP record whole, or it is no answer.
    if (outcome.transferred < sizeof ssp) {
        request.lowLevelStatus = kErrorInvalidData;
        return false;
    }
    std::memcpy(&ssp, payload.data(), sizeof ssp);
    // Without a connection to the drive the record's SCSI status means nothing, so this ends as an
    // I/O error before that status is read.
    if (ssp.connectionStatus != 0) {
        request.lowLevelStatus = kErrorIoDevice;
        return false;
    }
    // The drive's own status: a CHECK CONDITION from behind the controller
    // reaches the caller with its sense bytes.
    request.scsiStatus = ssp.scsiStatus;
    // Cannot wrap, since a reply shorter than the record was turned away above.
    const auto arrived = static_cast<std::uint32_t>(outcome.transferred - sizeof ssp);
    // The count is limited by what the drive reports, what the caller's buffer holds and what came
    // back. With 512 reported, a 256-byte buffer and 300 bytes arrived, it is 256.
    request.transferred = std::min({ssp.dataBytes, request.dataLength, arrived});
    if (takesData(request.direction) && request.dataLength) {
        std::memcpy(request.data, payload.data() + sizeof ssp, request.transferred);
        std::memset(request.data + request.transferred, 0, request.dataLength - request.transferred);
    }
    if (ssp.dataPresent == kCsmiSspSenseDataPresent && request.sense && request.senseLength) {
        // The length is stored high byte first and comes from the reply, so the copy is also held
        // to the caller's buffer and to the response field.
        std::uint32_t length = static_cast<std::uint32_t>(ssp.responseLength[0]) << 8 | ssp.responseLength[1];
        std::memcpy(request.sense, ssp.response,
                    std::min({request.senseLength, length, static_cast<std::uint32_t>(sizeof ssp.response)}));
    }
    return true;
}

// Chooses between a direct SIS pass-through and the SSP tunnel. A device with its own SCSI address
// is sent to directly. A LUN that is unknown, or that names the parent's own bus and target, goes
// to the parent. For parent bus 1, target 5, the LUN 00 00 00 40 00 00 05 01 is the parent itself,
// as 40h & 3Fh is 0; with 07 in byte 6 it is another device and takes the tunnel.
bool sisPath(DeviceNode& node, const Target& t, SCSIRequest& request) {
    const SCSIAddress* address = nullptr;
    if (t.hasScsiAddress) {
        address = &t.own;
    } else if (!t.lunKnown || ((t.lun[3] & 0x3F) == 0 && (t.lun[7] & 0x3F) == t.parent.bus &&
                               t.lun[6] == t.parent.target)) {
        address = &t.parent;
    } else {
        return sisSspTunnel(node, t.parent, t.lun, request);
    }
    SISOutcome outcome;
    bool delivered = SISPassThrough(node, *address, request, outcome);
    // Status and count are taken over even when delivery failed, and the return value speaks of
    // delivery alone, so a CHECK CONDITION can come with true.
    request.scsiStatus = outcome.scsiStatus;
    request.transferred = std::min(outcome.transferred, request.dataLength);
    if (request.sense && request.senseLength) request.senseLength = outcome.senseLength;
    if (!delivered) request.lowLevelStatus = outcome.error;
    noteCarrierCut(outcome, request);
    return delivered;
}

// IOCTL_SCSI_PASS_THROUGH_DIRECT with the caller's data buffer and a 32-byte sense area.
bool operatingSystemPath(DeviceNode& node, const Target& t, SCSIRequest& request) {
    // The CDB field of the pass-through record holds 16 bytes; a longer command would run past it.
    if (request.cdbLength > kMaxCdb) {
        request.lowLevelStatus = kErrorInvalidParameter;
        return false;
    }
    ScsiPassThroughDirectWithSense spt{};
    spt.sptd.length = sizeof(ScsiPassThroughDirect);
    // Without a SCSI address of its own, path, target and lun stay 0 from the initialisation.
    if (t.hasScsiAddress) {
        spt.sptd.pathId = t.own.bus;
        spt.sptd.targetId = t.own.target;
        spt.sptd.lun = t.own.lun;
    }
    spt.sptd.cdbLength = request.cdbLength;
    if (request.cdbLength) std::memcpy(spt.sptd.cdb, request.cdb, request.cdbLength);
    spt.sptd.senseInfoLength = sizeof spt.sense;
    spt.sptd.senseInfoOffset = offsetof(ScsiPassThroughDirectWithSense, sense);
    // The system's codes are 1 for in, 0 for out and 2 for no data. DataBoth falls under sendsData
    // and so goes as out.
    spt.sptd.dataIn = request.direction == DataIn ? 1 : sendsData(request.direction) ? 0 : 2;
    spt.sptd.dataTransferLength = request.dataLength;
    // The transfer uses the caller's buffer directly, so it must stay valid through the call; only
    // the record and the sense area travel in spt.
    spt.sptd.dataBuffer = request.data;
    // The value is in seconds, and 0 is raised to 1.
    spt.sptd.timeOutValue = request.timeout ? request.timeout : 1;

    std::uint32_t returned = 0, error = 0;
    bool ok = DeviceIoControlWithRetry(node, kIoctlScsiPassThroughDirect, &spt, sizeof spt, &spt, sizeof spt,
                                       returned, error, kIoTries);
    if (ok && returned < sizeof(ScsiPassThroughDirect)) {
        // Without the record back, its status and count are the request's
        // own: the I/O control that carried it came back cut.
        ok = false;
        error = kErrorInvalidData;
        spt.sptd.scsiStatus = 0;
        request.carrierCut = true;
        request.carrierBytes = returned;
        request.carrierControlCode = kIoctlScsiPassThroughDirect;
    }
    request.scsiStatus = spt.sptd.scsiStatus;
    if (!ok) {
        Common::debugLog(Common::DebugAddress, "Error Code: 0x%4X", error);
        request.lowLevelStatus = error;
        return false;
    }
    if (returned > sizeof(ScsiPassThroughDirect) && request.sense && request.senseLength) {
        // A larger sense buffer is cleared whole and its length cut to what can be supplied: 64
        // becomes 32, and the 32 bytes past that are already zero.
        if (request.senseLength > sizeof spt.sense) {
            std::memset(request.sense, 0, request.senseLength);
            request.senseLength = sizeof spt.sense;
        }
        // The sense bytes that came back; none past them.
        const auto senseArrived = static_cast<std::uint32_t>(
            std::min<std::size_t>(returned, sizeof spt) - offsetof(ScsiPassThroughDirectWithSense, sense));
        // If the caller asks for 18 sense bytes and 8 came back, 8 are copied and the other 10
        // zeroed, so old sense is not mistaken for new.
        const std::uint32_t count = std::min(request.senseLength, senseArrived);
        std::memcpy(request.sense, spt.sense, count);
        std::memset(request.sense + count, 0, request.senseLength - count);
    }
    // The system writes back the bytes the transfer moved; the rest of a
    // reply's buffer holds nothing of it.
    request.transferred = std::min(spt.sptd.dataTransferLength, request.dataLength);
    if (takesData(request.direction) && request.data)
        std::memset(request.data + request.transferred, 0, request.dataLength - request.transferred);
    // Unlike the SIS roads, this one answers false for any status other than good. lowLevelStatus
    // is then left as it was, so a caller that cleared it first can tell a device's refusal from a
    // failed I/O control.
    return spt.sptd.scsiStatus == kScsiGood;
}

}  // namespace

// The braces fill the members by position, so the order here must follow their declaration in
// SCSIRoute.
SCSIRoute SCSIRoute::of(const DeviceAddressFields& fields) {
    return {Common::toUInt16(fields[FieldProtocol]), fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
            fields[FieldDeviceKind]};
}

// Reads up to three colon-separated numbers after the five-character prefix. It stops at the first
// missing one and leaves the remaining outputs as they were: "SCSI:1:5" sets bus 1 and target 5
// and does not touch lun. Callers must therefore initialise all three.
void ParseSCSIAddress(const std::string& text, std::uint8_t& bus, std::uint8_t& target, std::uint8_t& lun) {
    std::uint8_t* outputs[] = {&bus, &target, &lun};
    std::size_t position = 5;
    for (std::uint8_t* out : outputs) {
        // Keeps substr from throwing on a text shorter than the prefix.
        if (position > text.size()) return;
        std::size_t colon = text.find(':', position);
        std::string number = text.substr(position, colon == std::string::npos ? std::string::npos : colon - position);
        if (number.empty()) return;
        *out = Common::stringToUInt8(number);
        if (colon == std::string::npos) return;
        position = colon + 1;
    }
}

namespace {

// Sends one request down the road its protocol names. It resets only the fields that describe this
// transmission; lowLevelStatus, commandStatus and scsiStatus keep the caller's values on branches
// that give up early, such as an unknown protocol or an address of the wrong kind.
bool routeRequest(DeviceNode& node, const SCSIRoute& route, SCSIRequest& request, bool reportCommandStatus) {
    request.transferred = 0;
    request.notSent = false;
    request.carrierCut = false;
    request.carrierBytes = 0;
    request.carrierControlCode = 0;
    if (!node.isOpen()) {
        request.lowLevelStatus = node.lastError();
        // Tells the caller that the device cannot have seen the command.
        request.notSent = true;
        return false;
    }
    Target t = decode(route);
    switch (route.protocol) {
    case ProtocolCiss:
    case ProtocolCissPqi: {
        // A CISS route needs a LUN from a CISS or BMIC address; without one nothing is sent.
        if (!t.lunKnown) return false;
        CSMIRequestContext context;
        bool result = CISSPassThrough(context, node, t.lun, request, reportCommandStatus);
        // Taken before the result is looked at, so it replaces the old value on success too.
        request.lowLevelStatus = context.lastError();
        if (!result && context.lastReplyCut()) {
            request.carrierCut = true;
            request.carrierBytes = context.lastReturned();
        }
        return result;
    }
    case ProtocolSis:
        return sisPath(node, t, request);
    case ProtocolCsmi:
    case ProtocolCsmiPqi: {
        CSMIAddress address = t.csmi;
        // Only ProtocolCsmi needs a CSMI address; ProtocolCsmiPqi takes its target from the LUN
        // bytes instead.
        if (route.protocol == ProtocolCsmi && !t.hasCsmiAddress) {
            Common::debugLog(Common::DebugAddress, "Invalid or empty CSMI address.");
            return false;
        }
        if (route.protocol == ProtocolCsmiPqi) {
            // The eight LUN bytes serve as the SAS address, and the phy goes back to its default
            // so that nothing of a parsed CSMI address remains.
            address = CSMIAddress{};
            std::memcpy(address.sasAddress, t.lun, 8);
        }
        CSMIRequestContext context;
        bool result = context.sspPassThrough(node, address, request);
        request.lowLevelStatus = context.lastError();
        // A pass-through the driver took and answered FAILED got no answer
        // from the device: that return code stands as the command's status,
        // as a controller's own would, so that its failure names what came.
        if (!result && request.lowLevelStatus == 0 && context.lastReturnCode() == kCsmiStatusFailed)
            request.commandStatus = static_cast<std::uint16_t>(kCsmiStatusFailed);
        if (!result && context.lastReplyCut()) {
            request.carrierCut = true;
            request.carrierBytes = context.lastReturned();
        }
        return result;
    }
    case ProtocolScsi:
        return operatingSystemPath(node, t, request);
    case ProtocolNone:
        Common::debugLog(Common::DebugAddress, "Invalid device protocol (SPT_NONE) found. Possibly a failed drive.");
        return false;
    default:
        return false;
    }
}

}  // namespace

// Gives a failure the same shape whichever road it took. Callers should clear lowLevelStatus
// first: a branch that gives up early leaves it alone, and a leftover busy code would then be read
// as notSent. The clearing covers DataIn only; a DataBoth buffer, which also holds what was sent,
// is not touched here.
bool SendSCSIRequest(DeviceNode& node, const SCSIRoute& route, SCSIRequest& request, bool reportCommandStatus) {
    const bool result = routeRequest(node, route, request, reportCommandStatus);
    // A driver that answered busy to every try took none of them.
    if (!result && request.lowLevelStatus == kErrorBusy) request.notSent = true;
    // A failed request leaves nothing of an answer in the caller's buffer
    // past the bytes that came back (on some roads it is never written).
    if (!result && request.direction == DataIn && request.data && request.dataLength > request.transferred)
        std::memset(request.data + request.transferred, 0, request.dataLength - request.transferred);
    return result;
}

bool RouteSCSIRequest(DeviceNode& node, const DeviceAddressFields& fields, SCSIRequest& request) {
    TraceSCSIRequest(request);
    SCSIRoute route = SCSIRoute::of(fields);
    Common::debugLog(Common::DebugAddress, "Protocol (%s) Address: %s", ProtocolName(route.protocol),
                     route.protocolAddress.c_str());
    if (route.parentAddress != route.protocolAddress)
        Common::debugLog(Common::DebugAddress, "Parent Protocol Address: %s", route.parentAddress.c_str());
    // Cleared after the trace and before sending, since routeRequest does not reset them and the
    // status trace below would otherwise show values of an earlier request.
    request.commandStatus = 0;
    request.lowLevelStatus = 0;
    request.noAnswerSeconds = 0;
    bool result = SendSCSIRequest(node, route, request);
    TraceSCSIStatus(request, result);
    return result;
}

// Builds the ten-byte command with block and size high byte first: block 00010203h fills bytes 2
// to 5 with 00 01 02 03, and size 512 fills bytes 7 and 8 with 02 00. Only the low 16 bits of the
// size fit. The data pointer and the transfer itself are left to the caller.
void BuildBMICCDB(const BMICRequest& request, std::uint8_t cdb[10]) {
    // A positive requestParameter replaces the buffer length in the CDB only; the transfer still
    // uses dataLength.
    std::uint32_t size = request.requestParameter > 0 ? request.requestParameter : request.dataLength;
    // Every direction other than DataIn goes as a write, a command without data included.
    cdb[0] = request.direction == DataIn ? kBmicRead : kBmicWrite;
    cdb[1] = request.commandByte;
    cdb[2] = static_cast<std::uint8_t>(request.block >> 24);
    cdb[3] = static_cast<std::uint8_t>(request.block >> 16);
    cdb[4] = static_cast<std::uint8_t>(request.block >> 8);
    cdb[5] = static_cast<std::uint8_t>(request.block);
    cdb[6] = request.opcode;
    cdb[7] = static_cast<std::uint8_t>(size >> 8);
    cdb[8] = static_cast<std::uint8_t>(size);
    cdb[9] = request.driveByte;
}

// Wraps a BMIC request in a SCSIRequest that lives on the stack, sends it and copies the results
// back.
bool SendBMICRequest(DeviceNode& node, const DeviceAddressFields& fields, BMICRequest& request) {
    // The command is meant for the addressed controller itself, so its own address also stands as
    // the parent's.
    SCSIRoute route{Common::toUInt16(fields[FieldProtocol]), fields[FieldProtocolAddress],
                    fields[FieldProtocolAddress], "ARRAY_CONTROLLER"};
    TraceBMICRequest(request);
    std::uint8_t cdb[10];
    BuildBMICCDB(request, cdb);
    SCSIRequest scsi;
    scsi.direction = request.direction;
    scsi.timeout = request.timeout;
    scsi.cdb = cdb;
    scsi.cdbLength = sizeof cdb;
    scsi.data = request.data;
    scsi.dataLength = request.dataLength;
    scsi.sense = request.sense;
    scsi.senseLength = request.senseLength;
    // Carried in so that an attempt that ends before any status is set gives the caller's value
    // back unchanged.
    scsi.scsiStatus = request.scsiStatus;
    // A CISS pass-through brings the controller's own command status; on a
    // CSMI route the driver's FAILED stands for one (routeRequest), and
    // nothing of an earlier transmission's does.
    const bool csmi = route.protocol == ProtocolCsmi || route.protocol == ProtocolCsmiPqi;
    scsi.commandStatus = csmi ? 0 : request.commandStatus;
    bool result = SendSCSIRequest(node, route, scsi, true);
    request.scsiStatus = scsi.scsiStatus;
    // Only ProtocolCiss and the two CSMI protocols hand back a command status; on the others,
    // ProtocolCissPqi included, it is reported as 0.
    request.commandStatus = route.protocol == ProtocolCiss || csmi ? scsi.commandStatus : 0;
    request.lowLevelStatus = scsi.lowLevelStatus;
    request.noAnswerSeconds = scsi.noAnswerSeconds;
    request.notSent = scsi.notSent;
    // A controller command names the SCSI miniport's I/O control alone as
    // its carrier.
    request.carrierCut = scsi.carrierCut && scsi.carrierControlCode == 0;
    // Held at the field's limit instead of wrapping: 70000 is stored as 65535.
    request.carrierBytes = static_cast<std::uint16_t>(std::min<std::uint32_t>(scsi.carrierBytes, 0xFFFF));
    // The lengths are copied back because the road may have changed them, as operatingSystemPath
    // does when it cuts senseLength to 32.
    request.dataLength = scsi.dataLength;
    request.transferred = scsi.transferred;
    request.senseLength = scsi.senseLength;
    TraceBMICStatus(request, result);
    return result;
}

// Sends an SMP frame either through the CSMI driver interface or inside a 68h tunnel command. In
// the tunnel the frame is built in a CSMI record, copied to a byte buffer that is sent and
// overwritten by the answer, and read back into the same record. An unsupported protocol returns
// false without setting lowLevelStatus.
bool SendSMPRequest(DeviceNode& node, const SCSIRoute& route, SMPRequest& request) {
    if (!node.isOpen()) {
        request.lowLevelStatus = node.lastError();
        return false;
    }
    bool tunnel = route.protocol == ProtocolCissPqi || route.protocol == ProtocolSis || route.protocol == ProtocolEsxPqi;
    if (route.protocol != ProtocolCsmiPqi && !tunnel) return false;
    // The bound protects the fixed request area that the frame's bytes are copied into below.
    if (request.requestLength > kSmpAreaBytes || (request.requestLength && !request.request)) {
        request.lowLevelStatus = kErrorInvalidParameter;
        return false;
    }
    if (route.protocol == ProtocolCsmiPqi) {
        CSMIRequestContext context;
        std::uint8_t connectionStatus = 0;
        bool result = context.smpPassThrough(node, request, connectionStatus);
        request.lowLevelStatus = context.lastError();
        return result;
    }
    if (route.protocol != ProtocolSis && !startsWith(route.protocolAddress, "CISS")) return false;

    std::vector<std::uint8_t> payload(sizeof(CsmiSmpPassThroughBuffer));
    auto total = static_cast<std::uint32_t>(payload.size());
    auto smp = std::make_unique<CsmiSmpPassThroughBuffer>();
    std::memset(smp.get(), 0, sizeof *smp);
    tunnelHeader(smp->header, kCsmiSmpPassThrough, total);
    smp->phyIdentifier = request.phyIdentifier;
    smp->portIdentifier = request.portIdentifier;
    std::memcpy(smp->destinationSasAddress, request.sasAddress, 8);
    // The four extra bytes are the frame type, the function and the two bytes after it, which have
    // fields of their own: 8 request bytes give a length of 12.
    smp->requestLength = request.requestLength + 4;
    smp->requestFrameType = request.frameType;
    smp->requestFunction = request.function;
    smp->requestByte2 = request.requestByte2;
    smp->requestByte3 = request.requestByte3;
    if (request.requestLength) std::memcpy(smp->request, request.request, request.requestLength);
    std::memcpy(payload.data(), smp.get(), total);
    Common::debugLog(Common::DebugRawDump, "CSMI Payload. Total Length: %d", static_cast<int>(total));
    Common::debugHexDump(Common::DebugRawDump, payload.data(), static_cast<std::int32_t>(total));

    std::uint8_t cdb[16];
    std::uint8_t sense[kTunnelSense] = {};
    SCSIRequest carrier =
        tunnelCarrier(cdb, static_cast<std::uint8_t>(kCsmiSmpPassThrough), payload.data(), total, sense);

    bool delivered;
    if (route.protocol == ProtocolSis) {
        SCSIAddress target;
        // SMP frames go to a controller, so any other kind of device uses its parent's SCSI
        // address.
        const std::string& address = route.deviceKind == "ARRAY_CONTROLLER" ? route.protocolAddress : route.parentAddress;
        ParseSCSIAddress(address, target.bus, target.target, target.lun);
        SISOutcome outcome;
        delivered = SISPassThrough(node, target, carrier, outcome);
        carrier.scsiStatus = outcome.scsiStatus;
        carrier.transferred = outcome.transferred;
        request.lowLevelStatus = outcome.error;
    } else {
        carrier.timeout = kSmpTunnelScsiTimeout;
        // The same route carries the tunnel as an ordinary SCSI request, so the controller's LUN
        // comes from decode and the reply's count from carrier.transferred.
        delivered = SendSCSIRequest(node, route, carrier);
        request.lowLevelStatus = carrier.lowLevelStatus;
    }
    // Only a tunnel the controller carried out holds a response, and only
    // as far as its answer came back.
    if (!delivered || carrier.scsiStatus != kScsiGood) return false;
    constexpr std::uint32_t kResponseArea = offsetof(CsmiSmpPassThroughBuffer, response);
    // The fixed fields before the response must all have come back; otherwise the buffer still
    // shows the request's own bytes there. The check also keeps the subtraction below from
    // wrapping.
    if (carrier.transferred < kResponseArea) {
        request.lowLevelStatus = kErrorInvalidData;
        return false;
    }
    std::memcpy(smp.get(), payload.data(), total);
    request.frameType = smp->responseFrameType;
    request.function = smp->responseFunction;
    request.functionResult = smp->functionResult;
    request.responseByte3 = smp->responseByte3;
    // A null response is allowed when only the result fields matter. Otherwise the smallest of
    // three limits holds: with 64 bytes asked for and 32 arrived past the fixed fields, 32 are
    // copied and the rest of the caller's buffer is left as it was.
    if (request.response)
        std::memcpy(request.response, smp->response,
                    std::min({request.responseLength, kSmpAreaBytes, carrier.transferred - kResponseArea}));
    return true;
}

// Asks the adapter behind the node to rescan its bus. The control takes no buffers, and the result
// only says whether the call succeeded; the log line is written either way.
bool RescanBusOnNode(DeviceNode& node) {
    if (!node.isOpen()) return false;
    std::uint32_t returned = 0, error = 0;
    bool result = DeviceIoControlWithRetry(node, kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned,
                                           error, kIoTries);
    Common::debugLog(Common::DebugRescanFilter, "Sent IOCTL_SCSI_RESCAN_BUS to controller");
    return result;
}

}  // namespace Interface::SysMod::Command
