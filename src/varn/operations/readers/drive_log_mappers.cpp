/*
 * Maps log pages and drive data replies to attributes on the drive. The two NVMe logs are driven
 * by tables of offset, width and kind that one loop walks, while the MNP counters use a simpler
 * table whose width alone picks the reader. The NVMe functions receive a reply that the caller has
 * already fetched; the serial number, extended data and MNP steps send their own command and
 * publish nothing when it fails. Drive exposure sends no command and is worked out from the
 * IDENTIFY reply and controller attributes.
 */
#include "varn/operations/readers/drive_log_mappers.h"

#include <algorithm>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

using Schema::replyByte;
using Schema::replyDword;
using Schema::replyQword;
using Schema::replyWord;

void publish(Core::Device& drive, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&drive, Core::Attribute(name, value), false);
}

void setText(Core::Device& drive, const char* name, const std::string& value) {
    drive.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Hex serves the widths that have no integer reader here, the 16-byte counters and the 7-byte one;
// the others are published as numbers.
enum class Kind { Byte, Word, Dword, Qword, Hex };

// The width is used for the bounds check and the kind for the read, so the two must agree: 2 with
// Word, 4 with Dword, 8 with Qword. Only Hex takes its length from the width.
struct LogField {
    std::size_t offset;
    std::size_t width;
    Kind kind;
    const char* name;
};

void publishLogFields(Core::Device& drive, Schema::ReplyBytes reply, const LogField* fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const LogField& f = fields[i];
        // A field that does not fit is left out and the rest go on. A reply of 202 bytes still
        // gives temperature sensor 1 at 200, but not sensor 2 at 202.
        if (!Schema::replyHolds(reply, f.offset, f.width)) continue;
        switch (f.kind) {
        case Kind::Byte: publish(drive, f.name, replyByte(reply, f.offset)); break;
        case Kind::Word: publish(drive, f.name, replyWord(reply, f.offset)); break;
        case Kind::Dword: publish(drive, f.name, replyDword(reply, f.offset)); break;
        case Kind::Qword: publish(drive, f.name, replyQword(reply, f.offset)); break;
        case Kind::Hex: publish(drive, f.name, hexFromLittleEndian(reply.data() + f.offset, f.width)); break;
        }
    }
}

constexpr LogField kHealthLog[] = {
    {0, 1, Kind::Byte, "ATTR_NAME_LOG1_CRITICAL_WARNING"},
    {1, 2, Kind::Word, "ATTR_NAME_LOG1_COMPOSITE_TEMP"},
    {3, 1, Kind::Byte, "ATTR_NAME_LOG1_AVAILABLE_SPARE"},
    {4, 1, Kind::Byte, "ATTR_NAME_LOG1_AVAILABLE_SPARE_THRESHOLD"},
    {5, 1, Kind::Byte, "ATTR_NAME_LOG1_PERCENTAGE_USED"},
    {6, 1, Kind::Byte, "ATTR_NAME_LOG1_ENDURANCE_GROUP_CRITICAL_WARNING"},
    {32, 16, Kind::Hex, "ATTR_NAME_LOG1_DATA_UNITS_READ"},
    {48, 16, Kind::Hex, "ATTR_NAME_LOG1_DATA_UNITS_WRITTEN"},
    {64, 16, Kind::Hex, "ATTR_NAME_LOG1_HOST_READ_COMMANDS"},
    {80, 16, Kind::Hex, "ATTR_NAME_LOG1_HOST_WRITE_COMMANDS"},
    {96, 16, Kind::Hex, "ATTR_NAME_LOG1_CONTROLLER_BUSY_TIME"},
    {112, 16, Kind::Hex, "ATTR_NAME_LOG1_POWER_CYCLES"},
    {128, 16, Kind::Hex, "ATTR_NAME_LOG1_POWER_ON_HOURS"},
    {144, 16, Kind::Hex, "ATTR_NAME_LOG1_UNSAFE_SHUTDOWNS"},
    {160, 16, Kind::Hex, "ATTR_NAME_LOG1_DATA_INTEGRITY_ERRORS"},
    {176, 16, Kind::Hex, "ATTR_NAME_LOG1_ERROR_INFO_LOG_ENTRIES"},
    {192, 4, Kind::Dword, "ATTR_NAME_LOG1_WARNING_COMPOSITE_TEMP_TIME"},
    {196, 4, Kind::Dword, "ATTR_NAME_LOG1_CRITICAL_COMPOSITE_TEMP_TIME"},
    {200, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_1"},
    {202, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_2"},
    {204, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_3"},
    {206, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_4"},
    {208, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_5"},
    {210, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_6"},
    {212, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_7"},
    {214, 2, Kind::Word, "ATTR_NAME_LOG1_TEMP_SENSOR_8"},
    {216, 4, Kind::Dword, "ATTR_NAME_LOG1_TEMP1_TRANSITION_COUNT"},
    {220, 4, Kind::Dword, "ATTR_NAME_LOG1_TEMP2_TRANSITION_COUNT"},
    {224, 4, Kind::Dword, "ATTR_NAME_LOG1_TEMP1_TOTAL_TIME"},
    {228, 4, Kind::Dword, "ATTR_NAME_LOG1_TEMP2_TOTAL_TIME"},
};

// Offsets from the start of the reply (the vendor log starts at 512).
constexpr LogField kVendorLog[] = {
    {512, 16, Kind::Hex, "ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_WRITTEN"},
    {528, 16, Kind::Hex, "ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_READ"},
    {544, 4, Kind::Dword, "ATTR_NAME_LOG2_BAD_USER_NAND_BLOCKS_RAW"},
    {548, 4, Kind::Dword, "ATTR_NAME_LOG2_BAD_USER_NAND_BLOCKS_NORMALIZED"},
    {552, 4, Kind::Dword, "ATTR_NAME_LOG2_BAD_SYSTEM_NAND_BLOCKS_RAW"},
    {556, 4, Kind::Dword, "ATTR_NAME_LOG2_BAD_SYSTEM_NAND_BLOCKS_NORMALIZED"},
    {560, 8, Kind::Qword, "ATTR_NAME_LOG2_XOR_RECOVERY_COUNT"},
    {568, 8, Kind::Qword, "ATTR_NAME_LOG2_UNCORRECTABLE_READ_ERROR_COUNT"},
    {576, 8, Kind::Qword, "ATTR_NAME_LOG2_SOFT_ECC_ERROR_COUNT"},
    {584, 4, Kind::Dword, "ATTR_NAME_LOG2_END_TO_END_CORRECTION_COUNT_DETECTED"},
    {588, 4, Kind::Dword, "ATTR_NAME_LOG2_END_TO_END_CORRECTION_COUNT_CORRECTED"},
    {592, 1, Kind::Byte, "ATTR_NAME_LOG2_SYSTEM_DATA_PERCENT_USED"},
    {593, 7, Kind::Hex, "ATTR_NAME_LOG2_REFRESH_COUNT"},
    {600, 4, Kind::Dword, "ATTR_NAME_LOG2_USER_DATA_ERASE_COUNT_MAX"},
    {604, 4, Kind::Dword, "ATTR_NAME_LOG2_USER_DATA_ERASE_COUNT_MIN"},
    {608, 1, Kind::Byte, "ATTR_NAME_LOG2_THERMAL_THROTTLING_STATUS"},
    {609, 1, Kind::Byte, "ATTR_NAME_LOG2_THERMAL_THROTTLING_EVENTS"},
    {610, 1, Kind::Byte, "ATTR_NAME_LOG2_DSSD_ERRATA_VERSION"},
    {611, 2, Kind::Word, "ATTR_NAME_LOG2_DSSD_POINT_VERSION"},
    {613, 2, Kind::Word, "ATTR_NAME_LOG2_DSSD_MINOR_VERSION"},
    {615, 1, Kind::Byte, "ATTR_NAME_LOG2_DSSD_MAJOR_VERSION"},
    {616, 8, Kind::Qword, "ATTR_NAME_LOG2_PCIE_CORRECTABLE_ERROR_COUNT"},
    {624, 4, Kind::Dword, "ATTR_NAME_LOG2_INCOMPLETE_SHUTDOWNS"},
    {632, 1, Kind::Byte, "ATTR_NAME_LOG2_PERCENT_FREE_BLOCKS"},
    {640, 2, Kind::Word, "ATTR_NAME_LOG2_CAPACITOR_HEALTH"},
    {642, 1, Kind::Byte, "ATTR_NAME_LOG2_NVME_ERRATA_VERSION"},
    {648, 8, Kind::Qword, "ATTR_NAME_LOG2_UNALIGNED_IO_COUNT"},
    {656, 8, Kind::Qword, "ATTR_NAME_LOG2_SECURITY_VERSION_NUMBER"},
    {664, 8, Kind::Qword, "ATTR_NAME_LOG2_TOTAL_NAMESPACE_UTILIZATION"},
    {672, 16, Kind::Hex, "ATTR_NAME_LOG2_PLP_START_COUNT"},
    {688, 16, Kind::Hex, "ATTR_NAME_LOG2_ENDURANCE_ESTIMATE"},
    {704, 8, Kind::Qword, "ATTR_NAME_LOG2_PCI_LINK_RETRAINING_COUNT"},
    {712, 8, Kind::Qword, "ATTR_NAME_LOG2_POWER_STATE_CHANGE_COUNT"},
    {1006, 2, Kind::Word, "ATTR_NAME_LOG2_LOG_PAGE_VERSION"},
    {1008, 16, Kind::Hex, "ATTR_NAME_LOG2_LOG_PAGE_GUID"},
};

// No kind is stored: publishMNPStatistics reads 8 bytes for width 8, 4 for width 4 and a 2-byte
// word for anything else, so a new entry needs one of these widths.
struct MNPField {
    std::size_t offset;
    std::size_t width;
    const char* name;
};

// Publishing order; the service hours and predictive failures come first
// and are never skipped.
constexpr MNPField kMNPFields[] = {
    {72, 8, "ATTR_NAME_MNP_SECTORS_READ"},
    {96, 8, "ATTR_NAME_MNP_SECTORS_WRITTEN"},
    {80, 4, "ATTR_NAME_MNP_HARD_READ_ERRORS"},
    {84, 4, "ATTR_NAME_MNP_RETRY_RECOVERED_READ_ERRORS"},
    {88, 8, "ATTR_NAME_MNP_ECC_RECOVERED_READ_ERRORS"},
    {104, 4, "ATTR_NAME_MNP_HARD_WRITE_ERRORS"},
    {108, 4, "ATTR_NAME_MNP_RETRY_RECOVERED_WRITE_ERRORS"},
    {112, 8, "ATTR_NAME_MNP_SEEK_COUNT"},
    {120, 8, "ATTR_NAME_MNP_SEEK_ERRORS"},
    {182, 4, "ATTR_NAME_MNP_HOT_PLUG_COUNT"},
    {158, 2, "ATTR_NAME_MNP_FAILED_READ_RECOVERS"},
    {178, 4, "ATTR_NAME_MNP_SCSI_BUS_FAULTS"},
    {150, 2, "ATTR_NAME_MNP_DRQ_TIME_OUTS"},
    {152, 2, "ATTR_NAME_MNP_OTHER_TIME_OUTS"},
    {156, 2, "ATTR_NAME_MNP_SPIN_UP_ERRORS"},
    {162, 2, "ATTR_NAME_MNP_FORMAT_ERRORS"},
    {166, 4, "ATTR_NAME_MNP_NOT_READY_ERRORS"},
    {160, 2, "ATTR_NAME_MNP_FAILED_WRITE_RECOVERS"},
    {202, 2, "ATTR_NAME_MNP_ABORTED_COMMANDS"},
    {200, 2, "ATTR_NAME_MNP_HARDWARE_ERRORS"},
    {198, 2, "ATTR_NAME_MNP_MEDIA_FAILURES"},
    {206, 2, "ATTR_NAME_MNP_BAD_TARGET_ERRORS"},
};

}  // namespace

// Walks from the last byte to the first, so the most significant byte leads: 34h 12h gives "1234".
// The index is unsigned, hence the test before the decrement, which ends the loop at zero. A null
// pointer gives an empty text.
std::string hexFromLittleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    if (bytes == nullptr) return text;
    for (std::size_t i = count; i-- > 0;) text += Common::byteToHex(bytes[i]);
    return text;
}

// A drive that is not a SCSIDevice, a null pointer included, is passed over without a command.
void publishVPD80SerialNumber(Common::shared_ptr<Core::Device> drive) {
    auto* scsi = dynamic_cast<SCSIDevice*>(drive.get());
    if (scsi == nullptr) return;
    std::uint8_t page[VPDPage80::length] = {};
    VPDPage80 inquiry(page);
    if (!inquiry.execute(*scsi)) return;
    // The page length comes from the drive: the serial never runs past the
    // bytes asked for.
    const std::size_t length = std::min<std::size_t>(page[3], sizeof page - 4);
    // The serial follows a four-byte page header whose last byte is the length; a length of 20
    // takes bytes 4 to 23.
    publish(*drive, "ATTR_NAME_VPD80_SERIAL_NUMBER", stringFromField(page + 4, length));
}

void publishNVMEHealthLog(Core::Device& drive, Schema::ReplyBytes reply) {
    publishLogFields(drive, reply, kHealthLog, std::size(kHealthLog));
}

// Takes the whole reply, health log included, since the table counts from its first byte. A reply
// of only 512 bytes publishes nothing here.
void publishNVMEVendorLog(Core::Device& drive, Schema::ReplyBytes reply) {
    publishLogFields(drive, reply, kVendorLog, std::size(kVendorLog));
}

// Decides whether the operating system can see the drive, from a mode and three flag bits. The
// meaning of the bits depends on the mode, so the mode is settled first.
void publishDriveExposure(PhysicalDriveVisit& visit) {
    const auto& controller = visit.arrayController;
    // With mixed mode the drive's own port mode byte counts; otherwise the controller's HBA mode
    // gives 1 for all its drives. Without a controller the mode stays 0.
    std::uint8_t mode = 0;
    if (controller && controller->isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED"))
        mode = replyByte(visit.identify, 1946);
    else if (controller && controller->hasAttributeValue("ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA"))
        mode = 1;
    // Bit 7 masks, bit 8 exposes and bit 14 is heeded only when the controller declares support
    // for it. For example, 4180h has all three set.
    const std::uint32_t flags = replyDword(visit.identify, 1932);
    const bool masked = (flags >> 7) & 1u;
    const bool exposedBit = (flags >> 8) & 1u;
    const bool idBit = (flags >> 14) & 1u;
    const bool idSupport = controller && controller->isTrue("ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT");
    const std::int32_t type = visit.drive.GetDriveType();
    const bool listedType = type == 2 || type == 5 || type == 6 || type == 7;
    // Mode 1 exposes whatever is not masked. In mode 0 a supported bit 14 wins over the mask, so
    // 4180h is exposed with that support and hidden without it. In mode 2 a supported bit 14
    // decides alone; without support an unmasked drive needs bit 8 or a listed type. Any higher
    // mode leaves the drive hidden.
    bool exposed = false;
    if (mode == 1) exposed = !masked;
    else if (mode == 0) exposed = (idSupport && idBit) || (exposedBit && !masked);
    else if (mode == 2) exposed = idSupport ? idBit : (!masked && (exposedBit || listedType));
    // Reports bit 7 by itself, so a drive can be both masked and exposed when bit 14 overrides the
    // mask.
    setText(visit.drive, "ATTR_NAME_MASKED_FROM_HBA_HAS_RIS",
            masked ? "ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_TRUE" : "ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_FALSE");
    publish(visit.drive, "ATTR_NAME_DRIVE_EXPOSED_TO_OS",
            exposed ? "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE" : "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_FALSE");
}

// Needs both sides: the controller must support the data and byte 2608 of the drive's reply must
// be exactly 1. Otherwise no command is sent.
void publishExtendedDriveData(PhysicalDriveVisit& visit) {
    const auto& controller = visit.arrayController;
    if (!controller || !controller->isTrue("ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED") ||
        replyByte(visit.identify, 2608) != 1)
        return;
    // The command goes to the controller and names the drive by number, whereas the MNP statistics
    // are asked through the drive object itself.
    auto* own = dynamic_cast<Schema::ArrayController*>(controller.get());
    if (own == nullptr) return;
    GetExtendedDriveData command(static_cast<std::uint16_t>(visit.drive.GetDeviceNumber()), 1);
    Core::OperationReturn result;
    publishCommandStatus(command, static_cast<BMICDevice*>(own), result);
    if (!result.isSuccess()) return;
    Schema::ReplyBytes reply(command.data(), command.dataLength());
    // Two fields of 13 bytes make 26; a shorter reply publishes neither.
    if (reply.size() < 26) return;
    // The first field runs on into the second when it has no NUL.
    setText(visit.drive, "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU", stringFromField(reply.data(), 26));
    setText(visit.drive, "ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_PART_NUMBER", stringFromField(reply.data() + 13, 13));
}

// A zero in byte 101 of the IDENTIFY reply ends the step before the command is sent.
void publishMNPStatistics(PhysicalDriveVisit& visit) {
    if (replyByte(visit.identify, 101) == 0) return;
    SenseMNPStatistics command(static_cast<std::uint16_t>(visit.drive.GetDeviceNumber()), 0, 2);
    if (!command.execute(visit.drive)) return;
    Schema::ReplyBytes reply(command.data(), command.dataLength());
    Core::Device& drive = visit.drive;
    // The raw counter is divided by 60 in whole numbers, so 119 gives 1. This value and the next
    // are published without the all-ones test that the table fields get.
    publish(drive, "ATTR_NAME_MNP_SERVICE_HOURS", Common::toString<std::uint32_t>(replyDword(reply, 68) / 60));
    publish(drive, "ATTR_NAME_MNP_PREDICTIVE_FAILURES", Common::toString<std::uint32_t>(replyDword(reply, 208)));
    for (const MNPField& f : kMNPFields) {
        // Fields past the end of a short reply are skipped one by one, so the remaining counters
        // still appear.
        if (!Schema::replyHolds(reply, f.offset, f.width)) continue;
        std::string text;
        if (f.width == 8) {
            const std::uint64_t v = replyQword(reply, f.offset);
            // All bits set, at the field's own width, means there is no value to publish. Zero is
            // a real count and is kept, and FFFFh in a four-byte field is simply 65535.
            if (v == ~std::uint64_t{0}) continue;
            text = Common::toString<std::uint64_t>(v);
        } else if (f.width == 4) {
            const std::uint32_t v = replyDword(reply, f.offset);
            if (v == 0xFFFFFFFFu) continue;
            text = Common::toString<std::uint32_t>(v);
        } else {
            const std::uint16_t v = replyWord(reply, f.offset);
            if (v == 0xFFFFu) continue;
            text = Common::toString<unsigned short>(v);
        }
        publish(drive, f.name, text);
    }
}

}  // namespace Operations
