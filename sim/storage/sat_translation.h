#pragma once
// The SCSI-to-ATA translation (SAT) of ATA PASS-THROUGH (16) (85h) and (12)
// (A1h) in front of a drive's ATA command set (an AtaTarget).
//
// CDB (16): byte 1 protocol (bits 4-1) and extend (bit 0); byte 2
// CK_COND (bit 5), T_TYPE (4), T_DIR (3, from the device), BYTE_BLOCK (2),
// T_LENGTH (1-0: none, features, count); bytes 3/4 features, 5/6 count,
// 7/8 LBA low, 9/10 LBA mid, 11/12 LBA high (previous/current), 13 device,
// 14 command. CDB (12): byte 3 features, 4 count, 5 to 7 LBA, 8 device,
// 9 command. Protocols: 3 non-data, 4 PIO data-in, 5 PIO data-out, 6 DMA,
// 10 and 11 UDMA in and out; others are an invalid field.
//
// The answer: on an ATA error CHECK CONDITION, ABORTED COMMAND; on success
// with CK_COND CHECK CONDITION, RECOVERED ERROR (data in still delivered);
// else GOOD. Both CHECK CONDITIONs have ASC/ASCQ 00h/1Dh (ATA PASS-THROUGH
// INFORMATION AVAILABLE) and carry the returned registers: as the ATA status
// return descriptor (response code 72h) or in the fixed format (70h).
#include <cstdint>
#include <vector>

#include "sim/storage/ata_target.h"
#include "sim/storage/scsi_target.h"

namespace sim::storage {

inline constexpr std::uint8_t kAtaPassThrough16 = 0x85;
inline constexpr std::uint8_t kAtaPassThrough12 = 0xA1;

// Answers an ATA PASS-THROUGH CDB of either length through the drive.
void ataPassThrough(AtaTarget& drive, ScsiExchange& exchange, bool descriptorSense);

// Descriptor-format sense (72h) with the ATA status return descriptor
// (09h, 0Ch) at byte 8: 22 bytes.
std::vector<std::uint8_t> encodeAtaStatusReturnSense(std::uint8_t senseKey, const AtaExchange& ata);
// Fixed-format sense (70h): error, status, device and count (7:0) in the
// information field (3 to 6); extend, count-upper-non-zero and
// LBA-upper-non-zero bits at 8 and LBA (23:0) at 9 to 11: 18 bytes.
std::vector<std::uint8_t> encodeAtaFixedSense(std::uint8_t senseKey, const AtaExchange& ata);

}  // namespace sim::storage
