/*
 * Turns an ATA PASS-THROUGH CDB into an AtaExchange, runs it on the given drive and turns the
 * returned registers back into SCSI status, data and sense. ataPassThrough first copies the
 * registers out of the CDB, then works out the length and direction of the data phase; a CDB that
 * fails these checks is refused before the drive sees it. After the drive has run the command, one
 * of the two encoders lays out the registers, picked by the caller's descriptorSense flag. No
 * state is kept between calls.
 */
#include "sim/storage/sat_translation.h"

#include <algorithm>

#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

enum : std::uint8_t {
    kProtocolNonData = 3,
    kProtocolPioIn = 4,
    kProtocolPioOut = 5,
    kProtocolDma = 6,
    kProtocolUdmaIn = 10,
    kProtocolUdmaOut = 11,
};

constexpr std::uint8_t kCheckConditionBit = 0x20;
constexpr std::uint8_t kFromDeviceBit = 0x08;
constexpr std::uint8_t kByteBlockBit = 0x04;
constexpr std::uint8_t kLengthInFeatures = 1;
constexpr std::uint8_t kLengthInCount = 2;
constexpr std::uint8_t kSenseRecoveredError = 0x01;
constexpr std::uint8_t kAscqAtaInformationAvailable = 0x1D;
constexpr std::uint32_t kBlock = 512;

}  // namespace

std::vector<std::uint8_t> encodeAtaStatusReturnSense(std::uint8_t senseKey, const AtaExchange& ata) {
    std::vector<std::uint8_t> s(22, 0);
    s[0] = 0x72;
    s[1] = senseKey & 0x0F;
    s[2] = 0x00;
    s[3] = kAscqAtaInformationAvailable;
    // Counts the bytes after byte 7: 22 - 8 = 14. The descriptor's own length in byte 9 follows
    // the same rule: 22 - 10 = 12.
    s[7] = 14;  // additional sense length: the one descriptor
    s[8] = 0x09;
    s[9] = 0x0C;
    s[10] = ata.extend ? 0x01 : 0x00;
    s[11] = ata.error;
    s[12] = static_cast<std::uint8_t>(ata.countOut >> 8);
    s[13] = static_cast<std::uint8_t>(ata.countOut);
    // The LBA is stored in register pairs, the upper byte of each pair first, so its bytes
    // interleave: 665544332211h becomes 44 11 55 22 66 33.
    s[14] = static_cast<std::uint8_t>(ata.lbaOut >> 24);
    s[15] = static_cast<std::uint8_t>(ata.lbaOut);
    s[16] = static_cast<std::uint8_t>(ata.lbaOut >> 32);
    s[17] = static_cast<std::uint8_t>(ata.lbaOut >> 8);
    s[18] = static_cast<std::uint8_t>(ata.lbaOut >> 40);
    s[19] = static_cast<std::uint8_t>(ata.lbaOut >> 16);
    s[20] = ata.deviceOut;
    s[21] = ata.status;
    return s;
}

std::vector<std::uint8_t> encodeAtaFixedSense(std::uint8_t senseKey, const AtaExchange& ata) {
    std::vector<std::uint8_t> s = fixedSense(senseKey, 0x00, kAscqAtaInformationAvailable);
    s[3] = ata.error;
    s[4] = ata.status;
    s[5] = ata.deviceOut;
    s[6] = static_cast<std::uint8_t>(ata.countOut);
    // Bytes 6 and 9 to 11 hold just the low parts of count and LBA, so two flags record that a
    // dropped upper part was not zero. With extend set, count 0100h and LBA 5, this byte is C0h
    // while byte 6 reads 0.
    s[8] = static_cast<std::uint8_t>((ata.extend ? 0x80 : 0) | ((ata.countOut >> 8) ? 0x40 : 0) |
                                     ((ata.lbaOut >> 24) ? 0x20 : 0));
    s[9] = static_cast<std::uint8_t>(ata.lbaOut);
    s[10] = static_cast<std::uint8_t>(ata.lbaOut >> 8);
    s[11] = static_cast<std::uint8_t>(ata.lbaOut >> 16);
    return s;
}

void ataPassThrough(AtaTarget& drive, ScsiExchange& e, bool descriptorSense) {
    const std::vector<std::uint8_t>& c = e.cdb;
    bool sixteen = c[0] == kAtaPassThrough16;
    // The fixed indexes below reach c[15] at most in the long form and c[9] in the short one. An
    // opcode other than 85h is read in the short layout.
    if (c.size() < (sixteen ? 16u : 12u)) {
        invalidFieldInCdb(e, 0);
        return;
    }
    AtaExchange ata;
    std::uint8_t protocol = (c[1] >> 1) & 0x0F;
    std::uint8_t flags = c[2];
    if (sixteen) {
        ata.extend = c[1] & 0x01;
        ata.features = static_cast<std::uint16_t>((ata.extend ? c[3] << 8 : 0) | c[4]);
        ata.count = static_cast<std::uint16_t>((ata.extend ? c[5] << 8 : 0) | c[6]);
        ata.lba = std::uint64_t(c[8]) | std::uint64_t(c[10]) << 8 | std::uint64_t(c[12]) << 16;
        if (ata.extend) ata.lba |= std::uint64_t(c[7]) << 24 | std::uint64_t(c[9]) << 32 | std::uint64_t(c[11]) << 40;
        ata.device = c[13];
        ata.command = c[14];
    } else {
        ata.features = c[3];
        ata.count = c[4];
        ata.lba = std::uint64_t(c[5]) | std::uint64_t(c[6]) << 8 | std::uint64_t(c[7]) << 16;
        ata.device = c[8];
        ata.command = c[9];
    }
    // Without extend, LBA bits 27-24 travel in the low half of the device register: device E5h
    // adds 05000000h. With extend they came from c[7].
    if (!ata.extend) ata.lba |= std::uint64_t(ata.device & 0x0F) << 24;

    // The data phase the command describes, in bytes.
    std::uint32_t length = 0;
    std::uint8_t lengthField = flags & 0x03;
    if (lengthField == kLengthInFeatures) length = ata.features;
    else if (lengthField == kLengthInCount) length = ata.count;
    else if (lengthField != 0) {
        invalidFieldInCdb(e, 2);
        return;
    }
    // In blocks (T_TYPE: 512 bytes or the logical sector, which is 512 too).
    if (flags & kByteBlockBit) length *= kBlock;
    bool fromDevice = flags & kFromDeviceBit;
    // PIO and UDMA codes fix the direction, so a contradicting T_DIR is refused; DMA has one code
    // for both ways and follows T_DIR.
    switch (protocol) {
    case kProtocolNonData: length = 0; break;
    case kProtocolPioIn:
    case kProtocolUdmaIn:
        if (!fromDevice) {
            invalidFieldInCdb(e, 2);
            return;
        }
        break;
    case kProtocolPioOut:
    case kProtocolUdmaOut:
        if (fromDevice) {
            invalidFieldInCdb(e, 2);
            return;
        }
        break;
    case kProtocolDma: break;
    default: invalidFieldInCdb(e, 1); return;
    }
    // A zero length leaves the exchange's direction and buffers untouched, even under a data
    // protocol.
    if (length && fromDevice) {
        ata.direction = AtaExchange::Direction::In;
        ata.allocation = length;
    } else if (length) {
        ata.direction = AtaExchange::Direction::Out;
        // The smaller size keeps the copy inside the caller's buffer, which may be shorter than
        // the CDB claims.
        ata.dataOut.assign(e.dataOut.begin(), e.dataOut.begin() + std::min<std::size_t>(e.dataOut.size(), length));
    }

    drive.execute(ata);
    if (ata.noResponse) {
        e.noResponse = true;
        return;
    }
    if (!ata.failed() && ata.direction == AtaExchange::Direction::In) {
        e.dataIn = std::move(ata.dataIn);
        if (e.dataIn.size() > length) e.dataIn.resize(length);
    }
    // Tested after the data was handed over, so a successful read with CK_COND returns both data
    // and sense.
    bool checkCondition = ata.failed() || (flags & kCheckConditionBit);
    if (!checkCondition) return;
    std::uint8_t key = ata.failed() ? std::uint8_t{kSenseAbortedCommand} : kSenseRecoveredError;
    e.status = kScsiCheckCondition;
    e.sense = descriptorSense ? encodeAtaStatusReturnSense(key, ata) : encodeAtaFixedSense(key, ata);
}

}  // namespace sim::storage
