/*
 * Turns a controller's numeric codes for a drive into attribute texts and keeps the drive's
 * attributes right across rediscovery. That runs in a cycle: Update notes the names held,
 * setAttribute strikes off those written again, and the reader ends with DropFormerAttributes
 * after a good read or KeepFormerAttributes after an empty one. The decoders hold no state; they
 * read reply fields at fixed offsets and fall back to an unknown, other or none text. The number
 * helpers convert between a drive's bit index and the numbers of its LUNs, which start at 500.
 */
#include "varn/schema/physical_drive.h"

#include <array>
#include <utility>

#include "varn/common/text_helpers.h"

namespace Schema {

namespace {

constexpr const char* kDeviceNumber = "ATTR_NAME_DEVICE_NUMBER";

// Fields of the identify-physical-drive reply.
constexpr std::size_t kBlockSize = 2;         // 16 bits; 4096 marks a 4K drive
constexpr std::size_t kHardDiskFlags = 103;   // bit 0: a hard disk
constexpr std::size_t kRotationRate = 116;    // 32 bits; 1: solid state
constexpr std::size_t kDeviceType = 120;
constexpr std::size_t kSolidStateFlags = 1222;  // bit 5: solid state
constexpr std::size_t kSMRFlags = 1932;       // 32 bits; bits 11, 12, 13

constexpr const char* kInterfaceSata = "ATTR_VALUE_INTERFACE_SATA";
constexpr const char* kInterfaceSas = "ATTR_VALUE_INTERFACE_SAS";
constexpr const char* kInterfaceNvme = "ATTR_VALUE_INTERFACE_NVME_HDD";

// Codes 5 and 6 share the texts of 0 and 1, so the attribute does not show that the array has no
// logical drives; GetDriveType still does. Null for a code outside 0 to 7 tells the constructor to
// publish no drive type.
const char* driveTypeValue(std::int32_t code) {
    switch (code) {
        case PhysicalDrive::DriveTypeData:
        case PhysicalDrive::DriveTypeDataNoLogical:
            return "ATTR_VALUE_DRIVE_TYPE_DATA";
        case PhysicalDrive::DriveTypeSpare:
        case PhysicalDrive::DriveTypeSpareNoLogical:
            return "ATTR_VALUE_DRIVE_TYPE_SPARE";
        case PhysicalDrive::DriveTypeUnassigned:
            return "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED";
        case PhysicalDrive::DriveTypeHBAMode:
            return "ATTR_VALUE_DRIVE_TYPE_HBA_MODE";
        case PhysicalDrive::DriveTypeHBAModePending:
            return "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING";
        case PhysicalDrive::DriveTypeUnsupportedForRAID:
            return "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID";
        default:
            return nullptr;
    }
}

// Either sign is enough: a rotation rate of exactly 1, or the flag bit alone when the rate says
// nothing.
bool isSolidState(ReplyBytes reply) {
    return replyDword(reply, kRotationRate) == 1 || (replyByte(reply, kSolidStateFlags) & 0x20) != 0;
}

// A rate of 1 also passes this test, so callers must ask isSolidState first or a solid-state drive
// would count as a hard disk.
bool isHardDisk(ReplyBytes reply) {
    return (replyByte(reply, kHardDiskFlags) & 0x01) != 0 || replyDword(reply, kRotationRate) != 0;
}

// Keeps media decoding to real drives; an expander or SEP gets neither a media suffix nor an SSD
// or HDD media type.
bool isDriveInterface(const std::string& base) {
    return base == kInterfaceSata || base == kInterfaceSas || base == kInterfaceNvme;
}

// Both tables use the same code as index and must keep equal lengths, since one reference type
// binds to either. Code 10 gives "6_0_GBPS" for SAS and "PCIE_GEN3" for NVMe; 13 and above lie
// past the tables and give "UNKNOWN".
std::string linkRateValue(const char* prefix, std::uint8_t rate, bool nvme) {
    static constexpr std::array<const char*, 13> kSas = {
        "UNKNOWN", "PHY_DISABLED", "NEGOTIATION_FAILED", "SATA_SPIN_UP_HOLD", "UNKNOWN",  "UNKNOWN",  "UNKNOWN",
        "UNKNOWN", "1_5_GBPS",     "3_0_GBPS",           "6_0_GBPS",          "12_0_GBPS", "22_5_GBPS"};
    static constexpr std::array<const char*, 13> kPcie = {
        "UNKNOWN", "UNKNOWN",   "UNKNOWN",   "UNKNOWN",   "UNKNOWN",   "UNKNOWN",  "UNKNOWN",
        "UNKNOWN", "PCIE_GEN1", "PCIE_GEN2", "PCIE_GEN3", "PCIE_GEN4", "PCIE_GEN5"};
    const auto& names = nvme ? kPcie : kSas;
    return std::string(prefix) + (rate < names.size() ? names[rate] : "UNKNOWN");
}

}  // namespace

PhysicalDrive::PhysicalDrive(const std::string& address, std::uint32_t deviceNumber, std::int32_t driveType,
                             std::uint8_t lun)
    : ConcreteSCSIDevice(address),
      ConcreteATADevice(address),
      deviceNumber_(deviceNumber),
      lun_(lun),
      driveType_(driveType) {
    publish(kDeviceNumber, Common::toString<std::uint32_t>(deviceNumber_));
    publish("ATTR_NAME_LUN_NUMBER", Common::toString<std::uint8_t>(lun_));
    if (const char* value = driveTypeValue(driveType_)) publish("ATTR_NAME_DRIVE_TYPE", value);
}

bool PhysicalDrive::IsSameDevice(Core::Device& other) {
    PhysicalDrive* same = sameClass(other);
    return same != nullptr && same->deviceNumber_ == deviceNumber_;
}

// The number comes from the attribute and not the field, because SetDeviceNumber can move the
// field to the carrying drive. LUN 1 of the drive at bit 3 keeps ",PD:3501.1" even once the field
// reads 3.
std::string PhysicalDrive::UniqueIdText() {
    return keyBelow(Above::Owner,
                    ",PD:" + getAttributeString(kDeviceNumber) + "." + Common::toString<std::uint8_t>(lun_));
}

// Starts a new round: names left from an earlier one are forgotten, then every name held now is
// noted. This must run before the newer attributes are merged in, or those would be noted as old
// and dropped later.
void PhysicalDrive::Update(Common::shared_ptr<Core::Device> newer) {
    former_.clear();
    for (auto it = attributesBegin(); it != attributesEnd(); ++it) former_.insert(it->first);
    if (PhysicalDrive* same = sameClass(newer)) driveType_ = same->driveType_;
}

Common::pair<Core::AttributeMap::iterator, bool> PhysicalDrive::setAttribute(const Core::Attribute& attribute) {
    Guard hold(GetLock());
    // Setting a name again counts as a fresh finding even when the value is unchanged. If the
    // drive held A and B and only A is set again, DropFormerAttributes removes B alone.
    former_.erase(attribute.first);
    return Device::setAttribute(attribute);
}

void PhysicalDrive::DropFormerAttributes() {
    Guard hold(GetLock());
    // The names move to a local set, so the member is already empty while attributes are being
    // removed; the clear gives the moved-from set a definite state.
    const std::set<std::string> former = std::move(former_);
    former_.clear();
    for (const std::string& name : former) removeAttribute(name);
}

void PhysicalDrive::KeepFormerAttributes() {
    Guard hold(GetLock());
    former_.clear();
}

std::uint32_t PhysicalDrive::GetDeviceNumber() {
    Guard hold(GetLock());
    return deviceNumber_;
}

bool PhysicalDrive::driveNumberBehindController(std::uint16_t& number) {
    const std::uint32_t device = GetDeviceNumber();
    // A number of 500 or more is a LUN's and is mapped back: 3501 gives 3. A plain number such as
    // 12, or a LUN's number already pointed at its drive, passes through unchanged.
    number = static_cast<std::uint16_t>(IsLunDeviceNumber(device) ? LunDriveNumber(device) : device);
    return true;
}

std::uint8_t PhysicalDrive::GetLunNumber() {
    Guard hold(GetLock());
    return lun_;
}

std::int32_t PhysicalDrive::GetDriveType() {
    Guard hold(GetLock());
    return driveType_;
}

// The drive at bit 3 with LUN 1 gives 3 x 1000 + 500 + 1 = 3501. A LUN is at most 255, so it never
// spills into the thousands that carry the bit index.
std::uint32_t PhysicalDrive::MakeLunDeviceNumber(std::uint32_t driveBitIndex, std::uint8_t lun) {
    return driveBitIndex * 1000u + 500u + lun;
}

// The smallest LUN number is 500, for bit 0 and LUN 0, so the test holds only while plain bit
// indexes stay below 500.
bool PhysicalDrive::IsLunDeviceNumber(std::uint32_t deviceNumber) { return deviceNumber >= 500; }

// Call this only for numbers that pass IsLunDeviceNumber: below 500 the unsigned subtraction wraps
// to a huge value. The division discards the LUN, so 3501 becomes 3001 / 1000 = 3.
std::uint32_t PhysicalDrive::LunDriveNumber(std::uint32_t deviceNumber) { return (deviceNumber - 500u) / 1000u; }

std::string PhysicalDrive::BaseInterfaceValue(std::uint8_t deviceType) {
    switch (deviceType) {
        case 1:
            return kInterfaceSata;
        case 2:
            return kInterfaceSas;
        case 5:
            return "ATTR_VALUE_INTERFACE_EXPANDER";
        case 6:
            return "ATTR_VALUE_INTERFACE_SEP";
        case 7:
            return "ATTR_VALUE_INTERFACE_CONTROLLER";
        case 8:
            return "ATTR_VALUE_INTERFACE_SMP";
        case 9:
            return kInterfaceNvme;
        case 255:
            return "ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED";
        default:
            return "ATTR_VALUE_INTERFACE_UNKNOWN";
    }
}

// Builds the text in steps: interface, media, then block size. Device type 9 with rotation rate 1
// and 4096-byte blocks becomes "ATTR_VALUE_INTERFACE_NVME_SSD_4K"; type 1 with a rate of 7200 and
// 512-byte blocks stays "ATTR_VALUE_INTERFACE_SATA".
std::string PhysicalDrive::InterfaceTypeValue(ReplyBytes identifyReply) {
    std::string value = BaseInterfaceValue(replyByte(identifyReply, kDeviceType));
    if (isDriveInterface(value)) {
        // The NVMe base names a hard disk; the other forms name the media.
        std::string family = value == kInterfaceNvme ? std::string("ATTR_VALUE_INTERFACE_NVME") : value;
        // A hard disk matches neither branch and keeps the base text. A reply too short to hold
        // the media fields reads as zeros and ends in "_UNKNOWN".
        if (isSolidState(identifyReply))
            value = family + "_SSD";
        else if (!isHardDisk(identifyReply))
            value = family + "_UNKNOWN";
    }
    if (replyWord(identifyReply, kBlockSize) == 4096) value += "_4K";
    return value;
}

// Uses the same tests in the same order as InterfaceTypeValue, so the two attributes agree on the
// media; a drive whose media is unknown there is "OTHER" here.
std::string PhysicalDrive::MediaTypeValue(ReplyBytes identifyReply) {
    if (!isDriveInterface(BaseInterfaceValue(replyByte(identifyReply, kDeviceType))))
        return "ATTR_VALUE_MEDIA_TYPE_OTHER";
    if (isSolidState(identifyReply)) return "ATTR_VALUE_MEDIA_TYPE_SSD";
    return isHardDisk(identifyReply) ? "ATTR_VALUE_MEDIA_TYPE_HDD" : "ATTR_VALUE_MEDIA_TYPE_OTHER";
}

std::string PhysicalDrive::ProtocolValue(ReplyBytes identifyReply) {
    switch (replyByte(identifyReply, kDeviceType)) {
        case 1:
            return "ATTR_VALUE_PROTOCOL_SATA";
        case 2:
            return "ATTR_VALUE_PROTOCOL_SAS";
        case 9:
            return "ATTR_VALUE_PROTOCOL_NVME";
        default:
            return "ATTR_VALUE_PROTOCOL_OTHER";
    }
}

// The lowest set bit of the three wins, so bits 11 and 13 together give "HA", and 0x1000 (bit 12)
// gives "HM". With none set, or the field absent from the reply, the result is "NONE".
std::string PhysicalDrive::SMRSupportValue(ReplyBytes identifyReply) {
    std::uint32_t flags = replyDword(identifyReply, kSMRFlags);
    const char* support = "NONE";
    if (flags & (1u << 11))
        support = "HA";
    else if (flags & (1u << 12))
        support = "HM";
    else if (flags & (1u << 13))
        support = "DM";
    return std::string("ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_") + support;
}

// The codes have gaps, such as 44 to 47 and 57 to 63, so the table pairs each code with its text
// instead of indexing by code. Code 7 gives the suffix "TIMEOUT".
std::string PhysicalDrive::LastFailureReasonValue(std::uint8_t failureCode) {
    static constexpr std::pair<std::uint8_t, const char*> kReasons[] = {
        {0, "NO_FAILURE"},
        {1, "INIT_REPLACEMENT_TOO_SMALL"},
        {2, "ERROR_ERASING_RIS"},
        {3, "ERROR_SAVING_RIS"},
        {4, "FAIL_DRIVE_COMMAND"},
        {5, "MARK_BAD_FAILED"},
        {6, "MARK_BAD_FAILED_IN_FINISH_REMAP"},
        {7, "TIMEOUT"},
        {8, "AUTOSENSE_FAILED"},
        {9, "MEDIUM_ERROR_1"},
        {10, "MEDIUM_ERROR_2"},
        {11, "NOT_READY_BAD_SENSE"},
        {12, "NOT_READY"},
        {13, "HARDWARE_ERROR"},
        {14, "ABORTED_COMMAND"},
        {15, "WRITE_PROTECTED"},
        {16, "SPIN_UP_FAILURE_IN_RECOVER"},
        {17, "REBUILD_WRITE_ERROR"},
        {18, "HOT_PLUG_REPLACEMENT_TOO_SMALL"},
        {19, "BUS_RESET_RECOVERY_ABORTED"},
        {20, "HOT_REMOVED"},
        {21, "INIT_REQUEST_SENSE_FAILED"},
        {22, "INIT_START_UNIT_FAILED"},
        {23, "INQUIRY_FAILED"},
        {24, "NON_DISK_DEVICE"},
        {25, "READ_CAPACITY_FAILED"},
        {26, "INVALID_BLOCK_SIZE"},
        {27, "HOT_PLUG_REQUEST_SENSE_FAILED"},
        {28, "HOT_PLUG_START_UNIT_FAILED"},
        {29, "WRITE_ERROR_AFTER_REMAP"},
        {30, "INIT_RESET_RECOVERY_ABORTED"},
        {31, "DEFERRED_WRITE_ERROR"},
        {32, "MISSING_IN_SAVE_RIS"},
        {33, "WRONG_REPLACE"},
        {34, "GDP_VPD_INQUIRY_FAILED"},
        {35, "GDP_MODE_SENSE_FAILED"},
        {36, "DRIVE_NOT_IN_48BIT_MODE"},
        {37, "HOT_PLUG_DRIVE_TYPE_MIX"},
        {38, "INIT_DRIVE_TYPE_MIX"},
        {39, "PROTOCOL_ADAPTER_FAILED"},
        {40, "FAULTY_ID_BAY_EMPTY"},
        {41, "FAULTY_ID_BAY_OCCUPIED"},
        {42, "FAULTY_ID_INVALID_BAY"},
        {43, "WRITE_RETRIES_FAILED"},
        {48, "INVALID_TARGET_TSH"},
        {49, "CHIM_HUNG_BUS"},
        {50, "HOT_PLUG_DOMAIN_VALIDATION_FAILED"},
        {51, "INIT_DOMAIN_VALIDATION_FAILED"},
        {52, "INIT_HOT_PLUG_PROBE_FAILED"},
        {53, "CHIM_SCAN_FAILED"},
        {54, "QUEUE_FULL_ON_ZERO"},
        {55, "SMART_ERROR_REPORTED"},
        {56, "PHY_RESET_FAILED"},
        {64, "ONLY_ONE_CTLR_CAN_SEE_DRIVE"},
        {65, "KC_VOLUME_FAILED"},
        {66, "UNEXPECTED_REPLACEMENT"},
        {76, "PD_SED_QUAL_FAILED"},
        {77, "PD_SED_CMD_FAILED"},
        {82, "PD_SED_LOCKOUT"},
        {128, "OFFLINE_ERASE"},
        {129, "OFFLINE_TOO_SMALL"},
        {130, "OFFLINE_DRIVE_TYPE_MIX"},
        {131, "OFFLINE_ERASE_COMPLETE"},
    };
    const char* suffix = "UNKNOWN";
    // The scan runs to the end without stopping, so codes must stay unique: a later duplicate
    // would override the earlier text. A code in a gap leaves "UNKNOWN" standing.
    for (const auto& [code, reason] : kReasons)
        if (code == failureCode) suffix = reason;
    return std::string("ATTR_VALUE_LAST_FAILURE_REASON_") + suffix;
}

std::string PhysicalDrive::MaximumLinkRateValue(std::uint8_t rate, bool nvme) {
    return linkRateValue("ATTR_VALUE_MAXIMUM_LINK_RATE_", rate, nvme);
}

std::string PhysicalDrive::NegotiatedLinkRateValue(std::uint8_t rate, bool nvme) {
    return linkRateValue("ATTR_VALUE_NEGOTIATED_LINK_RATE_", rate, nvme);
}

std::string PhysicalDrive::NegotiatedPhysicalLinkRateValue(std::uint8_t rate, bool nvme) {
    return linkRateValue("ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_", rate, nvme);
}

}  // namespace Schema
