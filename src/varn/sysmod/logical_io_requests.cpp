/*
 * Turns a read or write of logical drive blocks into one SCSI request and hands it to
 * SendSCSIRequest. The protocol decides both the form of the command and its target: the 16-byte
 * read and write go to the logical drive itself, while the BMIC form goes to its controller and
 * has to carry the drive's number, taken from the protocol address. The transferred length and the
 * low-level status travel back to the caller through the request record.
 */
#include "varn/sysmod/logical_io_requests.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Command {
namespace {

constexpr std::uint8_t kRead16 = 0x88;
constexpr std::uint8_t kWrite16 = 0x8A;
constexpr std::uint8_t kBmicRead = 0x26;
constexpr std::uint8_t kBmicWrite = 0x27;
constexpr std::uint8_t kBmicReadLogicalDrive = 0x20;
constexpr std::uint8_t kBmicWriteLogicalDrive = 0x30;
constexpr std::uint32_t kTimeout = 60;
constexpr std::uint32_t kDefaultBlockSize = 512;
constexpr std::uint8_t kScsiGood = 0x00;

void putBe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// Sets all 16 bytes, so the caller's array need not be cleared first. LBA 0x100000002 puts 00 00
// 00 01 in bytes 2 to 5 and 00 00 00 02 in bytes 6 to 9.
void BuildLogicalIOCDB(std::uint32_t direction, std::uint64_t lba, std::uint32_t blocks, std::uint8_t cdb[16]) {
    cdb[0] = direction == DataIn ? kRead16 : kWrite16;
    cdb[1] = 0;
    putBe32(cdb + 2, static_cast<std::uint32_t>(lba >> 32));
    putBe32(cdb + 6, static_cast<std::uint32_t>(lba));
    putBe32(cdb + 10, blocks);
    cdb[14] = 0;
    cdb[15] = 0;
}

// The drive number and block count are split around other fields: drive 0x0102 puts 02 in byte 1
// and 01 in byte 9, and 0x00012345 blocks put 23 45 in bytes 7 and 8 and 00 01 in bytes 14 and 15.
void BuildBMICLogicalDriveCDB(std::uint32_t direction, std::uint16_t logicalDrive, std::uint64_t lba,
                              std::uint32_t blocks, std::uint8_t cdb[16]) {
    bool read = direction == DataIn;
    cdb[0] = read ? kBmicRead : kBmicWrite;
    cdb[1] = static_cast<std::uint8_t>(logicalDrive);
    putBe32(cdb + 2, static_cast<std::uint32_t>(lba));
    cdb[6] = read ? kBmicReadLogicalDrive : kBmicWriteLogicalDrive;
    cdb[7] = static_cast<std::uint8_t>(blocks >> 8);
    cdb[8] = static_cast<std::uint8_t>(blocks);
    cdb[9] = static_cast<std::uint8_t>(logicalDrive >> 8);
    putBe32(cdb + 10, static_cast<std::uint32_t>(lba >> 32));
    cdb[14] = static_cast<std::uint8_t>(blocks >> 24);
    cdb[15] = static_cast<std::uint8_t>(blocks >> 16);
}

std::uint16_t LogicalDriveNumber(const std::string& protocolAddress) {
    if (protocolAddress.compare(0, 4, "CISS") == 0) {
        std::uint8_t lun[8] = {};
        hexTextToBytes(protocolAddress.size() > 5 ? protocolAddress.substr(5) : std::string(), lun, sizeof lun);
        // The low byte comes first: an address starting "CISS:0201" gives 0x0102, drive 258.
        return static_cast<std::uint16_t>(lun[0] | lun[1] << 8);
    }
    if (protocolAddress.compare(0, 4, "BMIC") == 0)
        return Common::toUInt16(protocolAddress.size() > 5 ? protocolAddress.substr(5) : std::string());
    return 0;
}

bool SendLogicalIOCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                          const std::string& protocolAddress, const std::string& parentAddress,
                          std::uint32_t direction, std::uint64_t lba, std::uint8_t* data, std::uint32_t& dataLength,
                          std::uint16_t blockSize) {
    if (!node.isOpen()) {
        lowLevelStatus = node.lastError();
        return false;
    }
    // The command counts blocks, not bytes, so dataLength should be a multiple of the block size:
    // 4096 bytes are 8 blocks of 512.
    std::uint32_t blocks = dataLength / (blockSize ? blockSize : kDefaultBlockSize);
    std::uint8_t cdb[16];
    SCSIRoute route;
    switch (protocol) {
    case ProtocolCiss:
    case ProtocolEsxZjsa:
    case ProtocolEsxPqi:
        BuildLogicalIOCDB(direction, lba, blocks, cdb);
        route = {protocol, protocolAddress, parentAddress, "LOGICAL_DRIVE"};
        break;
    case ProtocolSis:
    case ProtocolCsmiPqi:
        BuildBMICLogicalDriveCDB(direction, LogicalDriveNumber(protocolAddress), lba, blocks, cdb);
        // The controller is the target here, so its address takes the place of the drive's own.
        route = {protocol, parentAddress, parentAddress, "ARRAY_CONTROLLER"};
        break;
    default:
        return false;
    }
    SCSIRequest request;
    request.direction = direction;
    request.timeout = kTimeout;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.data = data;
    request.dataLength = dataLength;
    bool result = SendSCSIRequest(node, route, request);
    // Copied back whether or not the request succeeded, so the caller must not reuse dataLength as
    // the size it asked for.
    dataLength = request.dataLength;
    lowLevelStatus = request.lowLevelStatus;
    // A drive's CHECK CONDITION (or BUSY) moved no blocks, on either road.
    return result && request.scsiStatus == kScsiGood;
}

}  // namespace Interface::SysMod::Command
