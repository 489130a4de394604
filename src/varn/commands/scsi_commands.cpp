/*
 * Builds the CDB of each SCSI command and hands it, with buffer, length and direction, to the
 * inherited transmit; a false result from that ends the send as failed. CDBs are rebuilt on the
 * stack at every send, their multi-byte fields written big-endian through be. Many commands leave
 * the reply raw in the caller's buffer. The capacity queries and two of the log pages then swap
 * their numbers in place, and the two supported-pages commands turn a local reply into a bitmap.
 * The log page commands share fillLogSense.
 */
#include "varn/commands/scsi_commands.h"

#include <cstring>

#include "varn/commands/big_endian.h"

namespace be = Commands::BigEndian;

namespace {

constexpr std::uint8_t inquiry = 0x12;
constexpr std::uint8_t logSense = 0x4D;

// LOG SENSE CDB: page control and page code in byte 2, parameter pointer in
// bytes 5 and 6, allocation length in bytes 7 and 8.
void fillLogSense(std::uint8_t cdb[10], std::uint8_t pageByte, std::uint16_t parameterPointer,
                  std::uint16_t allocation) {
    // Callers pass an uninitialized array, so the bytes not set below, such as the subpage and
    // control bytes, get their zeros here.
    std::memset(cdb, 0, 10);
    cdb[0] = logSense;
    // The top two bits are the page control and the low six the page code: 0x55 is control 1
    // (cumulative values) with page 15h.
    cdb[2] = pageByte;
    be::put16(cdb + 5, parameterPointer);
    be::put16(cdb + 7, allocation);
}

// The page codes listed in a supported-pages reply, added to the set.
void markListedPages(const std::uint8_t* reply, std::uint32_t replyLength, std::uint8_t pages[32]) {
    // Only the low byte of the page length is used, so at most 255 codes are read; the replyLength
    // test keeps the index inside the buffer.
    std::uint32_t count = reply[3];
    for (std::uint32_t i = 0; i < count && 4 + i < replyLength; ++i) {
        std::uint8_t code = reply[4 + i];
        // Code 2Fh (47) sets bit 7 of byte 5. The highest code, FFh, lands in byte 31, the last of
        // the set.
        pages[code / 8] = static_cast<std::uint8_t>(pages[code / 8] | (1u << (code & 7)));
    }
}

}  // namespace

bool SCSIIdentify::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {inquiry, 0, 0, 0, static_cast<std::uint8_t>(length_), 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool ReportStandardInquiry::send(SCSIDevice& device) {
    // 0x5F is 95, the class's length. The device is told one and transmit the other, so change
    // them together; the same holds for the fixed VPD pages below.
    std::uint8_t cdb[6] = {inquiry, 0, 0, 0, 0x5F, 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool SCSIReadVPDPage::send(SCSIDevice& device) {
    // 0x01 is the EVPD bit; without it the device would answer with standard inquiry data.
    std::uint8_t cdb[6] = {inquiry, 0x01, pageCode_, 0, static_cast<std::uint8_t>(length_), 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool VPDPage80::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {inquiry, 0x01, 0x80, 0, 0xFF, 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool VPDPage86::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {inquiry, 0x01, 0x86, 0, 0x40, 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool VPDPageD0::send(SCSIDevice& device) {
    std::uint8_t cdb[6] = {inquiry, 0x01, 0xD0, 0, 0x3C, 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool SCSIRequestSense::send(SCSIDevice& device) {
    // Sense data changes from command to command, so a stored reply would be out of date.
    setSkipCacheLookup(true);
    setSkipCacheUpdate(true);
    std::uint8_t cdb[6] = {0x03, 0, 0, 0, static_cast<std::uint8_t>(length_), 0};
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool SCSIModeSense::send(SCSIDevice& device) {
    // 0x08 disables block descriptors. page_ fills all of byte 2, so its top two bits act as the
    // page control.
    std::uint8_t cdb[10] = {0x5A, 0x08, page_, subpage_, 0, 0, 0, 0, 0, 0};
    be::put16(cdb + 7, length_);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool SCSIReadCapacity10::send(SCSIDevice& device) {
    std::uint8_t cdb[10] = {0x25, 0};
    be::put32(cdb + 2, logicalBlockAddress_);
    auto* data = reinterpret_cast<std::uint8_t*>(result_);
    if (!transmit(device, cdb, sizeof cdb, DataIn, data, 8)) return false;
    // Each word is swapped by itself: block length bytes 00 00 02 00 become 512. After a failed
    // send neither is swapped.
    be::toHostInPlace(data, 4);
    be::toHostInPlace(data + 4, 4);
    return true;
}

bool SCSIReadCapacity16::send(SCSIDevice& device) {
    // 0x9E is shared by several commands; service action 0x10 selects this one.
    std::uint8_t cdb[16] = {0x9E, 0x10};
    be::put64(cdb + 2, logicalBlockAddress_);
    be::put32(cdb + 10, sizeof(ReadCapacity16Data));
    auto* data = reinterpret_cast<std::uint8_t*>(result_);
    if (!transmit(device, cdb, sizeof cdb, DataIn, data, sizeof(ReadCapacity16Data))) return false;
    be::toHostInPlace(data, 8);
    be::toHostInPlace(data + 8, 4);
    return true;
}

bool SCSIRead10::send(SCSIDevice& device) {
    // Guards the division below.
    if (blockSize_ == 0) return false;
    std::uint8_t cdb[10] = {0x28, 0};
    be::put32(cdb + 2, logicalBlockAddress_);
    // The CDB counts blocks while transmit counts bytes: 4096 bytes in 512-byte blocks give 8.
    be::put16(cdb + 7, static_cast<std::uint16_t>(length_ / blockSize_));
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool SCSIRead16::send(SCSIDevice& device) {
    if (blockSize_ == 0) return false;
    std::uint8_t cdb[16] = {0x88, 0};
    be::put64(cdb + 2, logicalBlockAddress_);
    be::put32(cdb + 10, length_ / blockSize_);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool SCSIReportSupportedOpCodes::send(SCSIDevice& device) {
    setSkipCacheLookup(true);
    setSkipCacheUpdate(true);
    // The mask keeps the reporting options to their three bits, leaving the other bits of byte 2
    // zero.
    std::uint8_t cdb[12] = {0xA3, 0x0C, static_cast<std::uint8_t>(reportingOptions_ & 0x07), requestedOpcode_, 0,
                            static_cast<std::uint8_t>(requestedServiceAction_ & 0xFF)};
    be::put32(cdb + 6, length_);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length_);
}

bool SCSISanitize::send(SCSIDevice& device) {
    const bool sendsNoData =
        serviceAction_ == blockErase || serviceAction_ == cryptographicErase || serviceAction_ == exitFailureMode;
    // Bit 7 is IMMED, bit 5 allows the unrestricted exit, and the low five bits hold the service
    // action: block erase with that exit allowed gives 0xA2.
    std::uint8_t cdb[10] = {0x48, static_cast<std::uint8_t>(0x80 | (ause_ ? 0x20 : 0) | (serviceAction_ & 0x1F))};
    if (sendsNoData) return transmit(device, cdb, sizeof cdb, NoData, nullptr, 0);
    // One overwrite pass with a pattern of four zero bytes.
    const std::uint8_t overwriteList[8] = {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    // The list is sent from a member, so the pointer given to transmit stays valid for the life of
    // the command.
    std::memcpy(parameterList_, overwriteList, sizeof parameterList_);
    be::put16(cdb + 7, sizeof parameterList_);
    return transmit(device, cdb, sizeof cdb, DataOut, parameterList_, sizeof parameterList_);
}

bool ReadSupportedLogPages::send(SCSIDevice& device) {
    // Zeroed first, so listed codes that did not arrive read as 00h and mark no page but that one.
    std::uint8_t reply[length] = {};
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x00, 0, 0x0100);
    if (!transmit(device, cdb, sizeof cdb, DataIn, reply, length)) return false;
    markListedPages(reply, length, pages_);
    return true;
}

bool ReadNVMESupportedLogPages::send(SCSIDevice& device) {
    std::uint8_t reply[length] = {};
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x40, 0, 0x0200);
    if (!transmit(device, cdb, sizeof cdb, DataIn, reply, length)) return false;
    markListedPages(reply, length, pages_);
    return true;
}

bool ReadSSMLogPage::send(SCSIDevice& device) {
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x51, 0, 0x0100);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool ReadPDLogPage::send(SCSIDevice& device) {
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x55, 0, sizeof(PDLogPageData));
    auto* data = reinterpret_cast<std::uint8_t*>(result_);
    if (!transmit(device, cdb, sizeof cdb, DataIn, data, sizeof(PDLogPageData))) return false;
    // Offsets and widths follow the fields of PDLogPageData; a change to the struct needs the same
    // change here.
    be::toHostInPlace(data + 8, 4);
    be::toHostInPlace(data + 14, 2);
    be::toHostInPlace(data + 16, 2);
    be::toHostInPlace(data + 18, 2);
    return true;
}

bool ReadWLLPage::send(SCSIDevice& device) {
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x76, 0, 0x1000);
    if (!transmit(device, cdb, sizeof cdb, DataIn, buffer_, length)) return false;
    // Offset 21 is odd, so callers should copy the field out rather than read it through a 16-bit
    // pointer.
    be::toHostInPlace(buffer_ + 21, 2);
    be::toHostInPlace(buffer_ + 36, 8);
    be::toHostInPlace(buffer_ + 44, 8);
    return true;
}

bool ReadWLLSmartPageParam0::send(SCSIDevice& device) {
    std::uint8_t cdb[10];
    fillLogSense(cdb, 0x6F, 0, 0x0010);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool ReadWLLSmartPageParam4::send(SCSIDevice& device) {
    std::uint8_t cdb[10];
    // Parameter pointer 4 makes the reply start at that parameter, leaving out the lower-numbered
    // ones.
    fillLogSense(cdb, 0x6F, 4, 0x0100);
    return transmit(device, cdb, sizeof cdb, DataIn, buffer_, length);
}

bool CISSScan::send(SCSIDevice& device) {
    std::uint8_t cdb[16] = {0x02};
    return transmit(device, cdb, sizeof cdb, unspecifiedDirection, nullptr, 0);
}
