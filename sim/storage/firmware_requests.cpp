// The storage stack's firmware requests on an NVMe disk's node, as the
// NVMe driver answers them: IOCTL_SCSI_MINIPORT with an SRB_IO_CONTROL
// whose signature is "FIRMWARE" and control code 1B0780h, then the
// FIRMWARE_REQUEST_BLOCK at 28 (version 1, size, function at 8, flags at
// 12, the data offset at 16 and length at 20, both from the start of the
// buffer), and at that offset:
//
//   function 2, download   STORAGE_FIRMWARE_DOWNLOAD: version, size, the
//                          segment's offset (64-bit) at 8 and length (64-bit)
//                          at 16, its bytes from 24. Becomes one Firmware
//                          Image Download (11h) of those dwords.
//   function 3, activate   STORAGE_FIRMWARE_ACTIVATE: version, size, the slot
//                          at 8. Becomes one Firmware Commit (10h) of the slot:
//                          with an image downloaded, action 011b when the drive
//                          activates without a reset (identify byte 260 bit 4),
//                          else 001b; without one, 011b or 010b the same way.
//
// Each request leaves the trace note "  firmware function=2 flags=0x5".
// The answer is the header's return code (at 20) with the I/O control
// itself successful: 0 success; 20h power cycle required (a commit whose
// image runs only after a reset, or a command-specific status 0Bh, 10h or
// 11h); 6 invalid slot and 7 invalid image (command-specific 06h and 07h);
// 40h any other device failure; 3 a malformed request; 2 another function.
// Another signature or control code is not this driver's: error 1.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/os_disk_model.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kFirmwareControlCode = 0x001B0780;
constexpr std::uint32_t kHeader = 28;
constexpr std::uint32_t kRequestBlock = 24;
constexpr std::uint32_t kDownload = 2;
constexpr std::uint32_t kActivate = 3;
constexpr std::uint32_t kStatusSuccess = 0x00;
constexpr std::uint32_t kStatusIllegalRequest = 0x02;
constexpr std::uint32_t kStatusInvalidParameter = 0x03;
constexpr std::uint32_t kStatusInvalidSlot = 0x06;
constexpr std::uint32_t kStatusInvalidImage = 0x07;
constexpr std::uint32_t kStatusPowerCycleRequired = 0x20;
constexpr std::uint32_t kStatusDeviceError = 0x40;

// The firmware status of an NVMe completion.
std::uint32_t statusOf(const NvmeExchange& e) {
    if (e.noResponse) return kStatusDeviceError;
    if (e.statusType == kNvmeTypeGeneric && e.statusCode == kNvmeSuccess) return kStatusSuccess;
    if (e.statusType == kNvmeTypeCommandSpecific) {
        switch (e.statusCode) {
        case 0x06: return kStatusInvalidSlot;
        case 0x07: return kStatusInvalidImage;
        case 0x0B:
        case 0x10:
        case 0x11: return kStatusPowerCycleRequired;
        default: break;
        }
    }
    return kStatusDeviceError;
}

}  // namespace

bool OsDiskModel::firmwareRequest(IoControl& r) {
    const std::uint32_t usable = std::min(r.inSize, r.outSize);
    if (!r.in || !r.out || usable < kHeader + kRequestBlock || std::memcmp(r.in + 4, "FIRMWARE", 8) != 0 ||
        le32(r.in + 16) != kFirmwareControlCode || !devices_ || !device_ || !device_->nvme) {
        r.error = kErrorInvalidFunction;
        return false;
    }
    // The driver works in one buffer that goes back whole.
    std::vector<std::uint8_t> buffer(r.in, r.in + r.inSize);
    buffer.resize(std::max(r.inSize, r.outSize), 0);
    auto finish = [&](std::uint32_t status) {
        putLe32(&buffer[20], status);
        std::memcpy(r.out, buffer.data(), r.outSize);
        r.bytesReturned = r.outSize;
        return true;
    };
    const std::uint8_t* block = &buffer[kHeader];
    const std::uint32_t function = le32(block + 8);
    const std::uint64_t dataOffset = le32(block + 16), dataLength = le32(block + 20);
    if (le32(block) != 1 || le32(block + 4) < kRequestBlock || dataOffset < kHeader + kRequestBlock ||
        dataOffset + dataLength > usable)
        return finish(kStatusInvalidParameter);
    const std::uint8_t* record = &buffer[dataOffset];
    char note[96];
    std::snprintf(note, sizeof note, "  firmware function=%u flags=0x%X", function, le32(block + 12));
    r.notes.emplace_back(note);

    NvmeExchange e;
    if (function == kDownload) {
        if (dataLength < 24) return finish(kStatusInvalidParameter);
        const std::uint64_t offset = le64(record + 8), bytes = le64(record + 16);
        if (bytes == 0 || bytes % 4 != 0 || offset % 4 != 0 || bytes > dataLength - 24 || offset / 4 > 0xFFFFFFFFu)
            return finish(kStatusInvalidParameter);
        e.command[0] = 0x11;
        e.direction = NvmeExchange::Direction::Out;
        e.dataOut.assign(record + 24, record + 24 + bytes);
        putLe32(e.command + 40, static_cast<std::uint32_t>(bytes / 4 - 1));
        putLe32(e.command + 44, static_cast<std::uint32_t>(offset / 4));
        devices_->setNotes(&r.notes, &r.holdMs);
        devices_->execute(*device_, e);
        devices_->setNotes(nullptr);
        if (statusOf(e) == kStatusSuccess) downloadPending_ = true;
        return finish(statusOf(e));
    }
    if (function != kActivate) return finish(kStatusIllegalRequest);
    if (dataLength < 12) return finish(kStatusInvalidParameter);

    // Whether the drive activates without a reset: its identify data.
    NvmeExchange identify;
    identify.command[0] = 0x06;
    identify.direction = NvmeExchange::Direction::In;
    identify.allocation = 4096;
    putLe32(identify.command + 40, 1);
    devices_->setNotes(&r.notes, &r.holdMs);
    devices_->execute(*device_, identify);
    const bool withoutReset = identify.dataIn.size() > 260 && (identify.dataIn[260] & 0x10) != 0;
    const std::uint32_t action = withoutReset ? 3 : downloadPending_ ? 1 : 2;
    e.command[0] = 0x10;
    e.direction = NvmeExchange::Direction::None;
    putLe32(e.command + 40, (record[8] & 0x07u) | action << 3);
    devices_->execute(*device_, e);
    devices_->setNotes(nullptr);
    std::uint32_t status = statusOf(e);
    if (status == kStatusSuccess) downloadPending_ = false;
    if (status == kStatusSuccess && action != 3) status = kStatusPowerCycleRequired;
    return finish(status);
}

}  // namespace sim::storage
