/*
 * Locates the reserved-information area from the drive's identify data, copies it into memory and
 * answers questions about its creator. The constructor does all drive access: it identifies the
 * drive and readRecord fills record_ and driveIndex_. After that, isValid and the accessors work
 * on the stored bytes alone. Call isValid before trusting an accessor, since a partly read or
 * foreign area is kept as it came.
 */
#include "varn/operations/readers/drive_ris_record.h"

#include <cstring>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_commands.h"
#include "varn/schema/key_crc.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

constexpr std::size_t kSerialNumber = 4192;
constexpr std::size_t kDriveTable = 16437;
constexpr std::size_t kDriveEntry = 28;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

}  // namespace

DriveRISRecord::DriveRISRecord(Schema::PhysicalDrive& drive) {
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> identify(static_cast<std::uint16_t>(drive.GetDeviceNumber()));
    Core::OperationReturn result;
    publishCommandStatus(identify, static_cast<BMICDevice*>(&drive), result);
    std::vector<std::uint8_t> reply(identify.data(), identify.data() + identify.dataLength());
    // Padding with zeros gives a short reply fixed offsets to read; an all-zero reply has block
    // size 0, so readRecord stops early.
    reply.resize(3072, 0);
    readRecord(drive, reply);
}

void DriveRISRecord::readRecord(Schema::PhysicalDrive& drive, const std::vector<std::uint8_t>& identify) {
    Schema::ReplyBytes reply(identify.data(), identify.size());
    if (Schema::replyByte(reply, 1221) != 0) return;
    const std::uint32_t count = Schema::replyDword(reply, 138);
    std::uint64_t lba = count != 0 ? Schema::replyQword(reply, 130) : 0;
    const std::uint16_t blockSize = Schema::replyWord(reply, 2);
    // The size of the area comes from the drive.
    const std::uint64_t bytes = std::uint64_t{blockSize} * count;
    // The 64-bit product cannot overflow, so an absurd count from the drive is refused before
    // memory is allocated.
    if (blockSize == 0 || bytes > kMaxRecordBytes) return;
    record_.assign(static_cast<std::size_t>(bytes), 0);
    haveRecord_ = true;
    // A count divisible by 8 is read 8 blocks at a time, otherwise singly: 24 blocks take 3
    // commands, 20 blocks take 20.
    const std::uint32_t step = count % 8 == 0 ? 8 : 1;
    const bool sixteen = lba > 0xFFFFFFFFu;
    for (std::uint32_t pass = 0; pass < count / step; ++pass) {
        std::uint8_t* into = record_.data() + std::size_t{pass} * step * blockSize;
        const std::uint32_t length = step * blockSize;
        bool read = false;
        if (sixteen) {
            SCSIRead16 command(lba, into, length, blockSize);
            command.setSkipCacheLookup(true);
            command.setSkipCacheUpdate(true);
            read = command.execute(drive);
        } else {
            SCSIRead10 command(static_cast<std::uint32_t>(lba), into, length, blockSize);
            command.setSkipCacheLookup(true);
            command.setSkipCacheUpdate(true);
            read = command.execute(drive);
        }
        // The unread rest stays zero and haveRecord_ stays true; isValid judges the result.
        if (!read) break;
        lba += step;
    }
    if (!record_.empty()) driveIndex_ = record_[0];
}

bool DriveRISRecord::isValid() const {
    if (!haveRecord_ || record_.size() < 28) return false;
    if (std::memcmp(record_.data() + 8, "ZJSA_RIS", 8) != 0) return false;
    const std::uint16_t version = static_cast<std::uint16_t>(record_[16] << 8 | record_[17]);
    // The subtraction wraps in 16 bits, so one comparison checks both ends: 8 becomes 65535 and
    // fails, 259 becomes 250 and passes.
    if (static_cast<std::uint16_t>(version - 9) > 250) return false;
    const std::uint32_t length = be32(record_.data() + 24);
    // Every part of the record that is read must lie in the bytes read.
    if (length <= 8 || length > record_.size()) return false;
    if (kSerialNumber + 16 > record_.size()) return false;
    // Box and bay are the entry's first two bytes: index 2 needs 16437 + 56 + 2 = 16495 bytes.
    if (kDriveTable + kDriveEntry * std::size_t{driveIndex_} + 2 > record_.size()) return false;
    return Schema::keyCrc32(record_.data() + 8, length - 8) == be32(record_.data() + 4);
}

std::string DriveRISRecord::creatingControllerSerialNumber() const {
    if (kSerialNumber + 16 > record_.size()) return {};
    return stringFromField(record_.data() + kSerialNumber, 16);
}

std::uint8_t DriveRISRecord::creatingControllerDriveBox() const {
    const std::size_t at = kDriveTable + kDriveEntry * std::size_t{driveIndex_};
    return at < record_.size() ? record_[at] : 0;
}

std::uint8_t DriveRISRecord::creatingControllerDriveBay() const {
    const std::size_t at = kDriveTable + kDriveEntry * std::size_t{driveIndex_} + 1;
    return at < record_.size() ? record_[at] : 0;
}

}  // namespace Operations
