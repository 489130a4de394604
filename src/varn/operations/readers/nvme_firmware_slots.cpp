/*
 * Fetches a drive's firmware slot log and decodes it into the running slot, the next slot and
 * seven revisions. readNvmeFirmwareSlots tries the drive's own command first and the system's
 * query second, and both logs pass through decodeNvmeFirmwareSlots.
 */
#include "varn/operations/readers/nvme_firmware_slots.h"

#include <cstring>

#include "varn/commands/nvme_command.h"
#include "varn/common/copy_ptr.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/sysmod/nvme_storage_query.h"

namespace Operations {
namespace {

constexpr std::size_t kSlotsAt = 8;
constexpr std::size_t kSlotWidth = 8;
constexpr std::size_t kSlots = 7;
// 8 + 7 * 8 = 64 bytes, the shortest log that is decoded.
constexpr std::size_t kFieldsRead = kSlotsAt + kSlots * kSlotWidth;

}  // namespace

bool decodeNvmeFirmwareSlots(const std::uint8_t* log, std::size_t length, NvmeFirmwareSlots& slots) {
    if (log == nullptr || length < kFieldsRead) return false;
    // Filled apart from the caller's slots, which are assigned only once the whole log has
    // decoded.
    NvmeFirmwareSlots read;
    // A first byte of 0x21 means slot 1 runs now and slot 2 after the reset.
    read.active = log[0] & 0x07;
    read.next = (log[0] >> 4) & 0x07;
    if (read.active == 0) return false;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const char* field = reinterpret_cast<const char*>(log + kSlotsAt + slot * kSlotWidth);
        std::string revision(field, kSlotWidth);
        // The explicit length 2 keeps the zero byte in the set; without it the string would end
        // after the blank. A field of nothing but blanks and zeros finds no end and becomes empty.
        const std::size_t end = revision.find_last_not_of(std::string(" \0", 2));
        revision.erase(end == std::string::npos ? 0 : end + 1);
        read.revisions.push_back(revision);
    }
    slots = read;
    return true;
}

bool readNvmeFirmwareSlots(Core::Device& drive, NvmeFirmwareSlots& slots) {
    auto* nvme = dynamic_cast<Schema::NonVorelPhysicalDrive*>(&drive);
    if (nvme == nullptr) return false;
    // Get Log Page (03h).
    NVMEGetLogPage command(0x03);
    // A log that came back shorter than the slots read is no log.
    if (command.execute(*nvme) && command.receivedLength() >= kFieldsRead &&
        decodeNvmeFirmwareSlots(command.data(), command.receivedLength(), slots))
        return true;
    // Also reached when the direct log arrived whole but named no running slot.
    Common::copy_ptr<unsigned char> buffer = Core::SysMod::allocateNVMELogPageBuffer();
    return Core::SysMod::ReadNVMEFirmwareSlotLog(buffer, drive.getAttributeString("ATTR_NAME_DEVICE_NODE_NAME")) &&
           decodeNvmeFirmwareSlots(buffer.get(), Core::SysMod::kNVMELogPageBytes, slots);
}

}  // namespace Operations
