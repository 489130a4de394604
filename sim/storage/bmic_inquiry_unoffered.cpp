// BMIC 92h, the pass-through special inquiry of a physical drive, addressed
// as 15h is (low byte of the drive number in CDB byte 2, high byte in byte
// 9). The 802-byte reply carries the drive's standard INQUIRY data from byte
// 14 (peripheral device type at 14, vendor at 22, product at 30, revision at
// 46) and the device type again at byte 280: 00h for a disk, 14h for a
// host-managed zoned disk. A number without a drive is refused.
#include <algorithm>
#include <string>

#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

namespace {

constexpr std::size_t kSpecialInquiryLength = 802;
constexpr std::size_t kInquiryData = 14;
constexpr std::size_t kDeviceType = 280;
constexpr std::uint8_t kHostManagedZoned = 0x14;
constexpr std::uint8_t kHostManagedSmr = 2;

void putText(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    std::fill(reply.begin() + at, reply.begin() + at + width, ' ');
    std::copy_n(text.begin(), std::min(width, text.size()), reply.begin() + at);
}

std::vector<std::uint8_t> encodeSpecialInquiry(const RaidPhysicalDrive& drive) {
    std::vector<std::uint8_t> reply(kSpecialInquiryLength, 0);
    const std::uint8_t type = drive.smr == kHostManagedSmr ? kHostManagedZoned : 0x00;
    reply[kInquiryData] = type;
    reply[kInquiryData + 2] = 0x06;  // version: SPC-4
    reply[kInquiryData + 3] = 0x02;  // response data format
    reply[kInquiryData + 4] = 91;    // additional length
    putText(reply, kInquiryData + 8, 8, "ZENTARO");
    putText(reply, kInquiryData + 16, 16, drive.deviceType == 1 ? "ZT SATA DISK" : "ZT SAS DISK");
    putText(reply, kInquiryData + 32, 4, "0001");
    reply[kDeviceType] = type;
    return reply;
}

}  // namespace

void addBmicSpecialInquiryHandlers(BmicHandlerTable& table) {
    table.add(0x92, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        auto number = static_cast<std::uint16_t>(cdb.block >> 24 | cdb.driveByte << 8);
        const RaidPhysicalDrive* drive = controller.state().configuration.findPhysicalDrive(number);
        if (!cdb.read || drive == nullptr) {
            invalidFieldInCdb(exchange, cdb.read ? 2 : 0);
            return;
        }
        exchange.dataIn = encodeSpecialInquiry(*drive);
    });
}

}  // namespace sim::storage
