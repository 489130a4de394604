/*
 * Formats storage requests and their results as text lines for the debug log. A request writer
 * shows what is about to be sent and its status writer shows the outcome; both build the line from
 * the small hex and word helpers and pass it to write with a category. Nothing is kept between
 * calls and no request is changed, so a status line is matched to its request by the opcode or CDB
 * repeated in it.
 */
#include "varn/sysmod/command_trace.h"

#include <cstdio>

#include "varn/common/debug_log.h"
#include "varn/sysmod/csmi_request_context.h"

namespace Interface::SysMod::Command {
namespace {

// Caps the CDB bytes printed: a cdbLength of 32 shows the first 16 bytes, as 32 digits.
constexpr std::uint32_t kMaxCdb = 16;

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // A null pointer gives empty text whatever the count, so a request without a CDB prints as
    // "SCSI()".
    if (!bytes) return text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 2Ah becomes "2", then "A".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string cdbText(const SCSIRequest& request) {
    return hexBytes(request.cdb, request.cdbLength < kMaxCdb ? request.cdbLength : kMaxCdb);
}

std::string hex32(std::uint32_t value) {
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string hex8(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

const char* outcome(bool result) { return result ? "OK" : "Failed"; }

void write(std::int32_t category, const std::string& line) { Common::debugLogWrite(category, line, true, true); }

}  // namespace

const char* DirectionWord(std::uint32_t direction) {
    switch (direction) {
    case DataIn: return "In";
    case DataOut: return "Out";
    case DataBoth: return "InOut";
    case NoData: return "None";
    // An unknown direction leaves the word out, but the "Dir:" label stays in the line.
    default: return "";
    }
}

void TraceBMICRequest(const BMICRequest& request) {
    // Checked before any string is built, so a disabled log costs one call.
    if (!Common::isDebugLogEnabled()) return;
    // A parameter other than 0 replaces the byte count, so dataLength is then not shown.
    std::string size = request.requestParameter != 0 ? "(Blocks)" + std::to_string(request.requestParameter)
                                                     : std::to_string(request.dataLength);
    write(Common::DebugBmic, "BMIC(" + hex8(request.opcode) + "," + hex32(request.block) + ") Dir:" +
                                 DirectionWord(request.direction) + ",DBS:" + size);
}

void TraceBMICStatus(const BMICRequest& request, bool result) {
    if (!Common::isDebugLogEnabled()) return;
    write(Common::DebugBmic, "BMIC(" + hex8(request.opcode) + ") Status:" + outcome(result));
}

void TraceSCSIRequest(const SCSIRequest& request) {
    if (!Common::isDebugLogEnabled()) return;
    write(Common::DebugAddress, "SCSI(" + cdbText(request) + ")");
}

void TraceSCSIStatus(const SCSIRequest& request, bool result) {
    if (!Common::isDebugLogEnabled()) return;
    // bStatus is decimal while LLCode is hexadecimal: SCSI status 02h prints as "bStatus:2".
    write(Common::DebugAddress, "SCSI(" + cdbText(request) + ") Status:" + outcome(result) +
                                    ",bStatus:" + std::to_string(request.scsiStatus) +
                                    ",LLCode:0x" + hex32(request.lowLevelStatus));
}

void TraceCISSRequest(const SCSIRequest& request) {
    if (!Common::isDebugLogEnabled()) return;
    write(Common::DebugAddress, "SCSIPT(" + cdbText(request) + ") Dir:" + DirectionWord(request.direction) +
                                    ",DBS:" + std::to_string(request.dataLength) +
                                    ",SBS:" + std::to_string(request.senseLength));
}

void TraceCISSStatus(const SCSIRequest& request, bool result, std::uint32_t lowLevelStatus) {
    if (!Common::isDebugLogEnabled()) return;
    std::string line = "SCSIPT(" + cdbText(request) + ") Status:" + outcome(result);
    // The code comes from the argument, not from request.lowLevelStatus, and is printed on failure
    // only.
    if (!result) line += ",LLCode:0x" + hex32(lowLevelStatus);
    // Shows dataLength as it stands at this call, which can differ from the request line's if the
    // transfer changed it.
    write(Common::DebugAddress, line + ",DBS:" + std::to_string(request.dataLength));
}

void TraceCSMIRequest(const CSMIAddress& address, const SCSIRequest& request) {
    if (!Common::isDebugLogEnabled()) return;
    write(Common::DebugCsmi, "CSMIPT(" + cdbText(request) + ") Address:" + hex8(address.phy) + "," +
                                 hexBytes(address.sasAddress, sizeof address.sasAddress) +
                                 ",Dir:" + DirectionWord(request.direction) +
                                 ",DBS:" + std::to_string(request.dataLength) +
                                 ",SBS:" + std::to_string(request.senseLength));
}

void TraceCSMIStatus(const SCSIRequest& request, bool result, std::uint32_t lowLevelStatus) {
    if (!Common::isDebugLogEnabled()) return;
    // Unlike the SCSIPT status line, this one has a comma before "Status", prints LLCode on
    // success too and gives it no "0x"; a log reader must treat the two apart.
    write(Common::DebugCsmi, "CSMIPT(" + cdbText(request) + "),Status:" + outcome(result) +
                                 ",DBS:" + std::to_string(request.dataLength) +
                                 ",bStatus:" + std::to_string(request.scsiStatus) +
                                 ",LLCode:" + hex32(lowLevelStatus));
}

}  // namespace Interface::SysMod::Command
