/*
 * Decodes the information reply for one storage box into health, location, path, identity and
 * backplane attributes of an enclosure. The functions that return values only read the reply, and
 * the publishing functions build on them and write to the device. Health is decoded once and the
 * overall status is derived from that result, so the two agree. Text fields pass through boxText,
 * which cuts them to the bytes received, so a short reply is not read past its end.
 */
#include "varn/operations/readers/enclosure_box_info.h"

#include <cstdio>

#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kVendor = 8, kProduct = 16, kFirmware = 32, kIdentityValid = 36;
constexpr std::size_t kBoxNumber = 105, kFaults = 107, kTemperature = 108, kMonitored = 109;
constexpr std::size_t kFlags = 128, kShortPort = 214, kPresence1 = 266, kPresence2 = 267, kSerial = 268;
// The type list has 16 entries, bytes 325 to 340, whatever count the box reports.
constexpr std::size_t kSepCount = 324, kSepTypes = 325, kMaxSepTypes = 16;
constexpr std::size_t kPathMask = 423, kFailedPaths = 424, kCurrentPath = 425;
constexpr std::size_t kPathShortNames = 426, kPathBoxes = 442, kValidExtent = 482;
constexpr std::size_t kPicApplication = 1190, kPicBootLoader = 1191, kPicInBootLoader = 1193, kPicProduct = 1194;
constexpr std::size_t kLongNames = 1210, kMorePathsCurrent = 1274, kMorePaths = 1275;
constexpr std::size_t kUbmImageMajor = 1276, kUbmImageMinor = 1277, kUbmVendor = 1278, kUbmVersion = 1280;
constexpr std::size_t kUbmPartNumber = 1284, kUbmProduct = 1316, kUbmCaps = 1348;
constexpr unsigned kPaths = 8;

// These values are shared by the functions that produce them and by enclosureStatus, which
// compares against them; a separate spelling in either place could break the match.
const char* const kFanDegraded = "ATTR_VALUE_FAN_STATUS_DEGRADED";
const char* const kFanFailure = "ATTR_VALUE_FAN_STATUS_FAILURE";
const char* const kSupplyDegraded = "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED";
const char* const kTemperatureWarning = "ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION";
const char* const kTemperatureCritical = "ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION";
const char* const kPathFailure = "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE";

bool bit(std::uint8_t byte, unsigned n) { return (byte >> n & 1u) != 0; }

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

void setText(Core::Device& device, const char* name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Long names take 8 bytes per path: path 3 starts at 1210 + 24 = 1234. Callers keep the path below
// 8, the end of the table.
std::string longName(Schema::ReplyBytes box, unsigned path) {
    return boxText(box, kLongNames + 8 * std::size_t{path}, 8);
}

// The code is the index into the table, so the order is fixed; 12 and above give "UNKNOWN".
const char* backplaneType(std::uint8_t code) {
    static const char* const kTypes[] = {"NO_MANAGEMENT", "SGPIO", "SGPIO_OVER_SMP", "SSP",
                                         "I2C_ZJE_TESSEL", "I2C_ZJE_QUILL", "I2C_UBM_BACKPLANE",
                                         "I2C_ZJE_UBM_TYPE1", "NOT_CONNECTED", "MIXED", "VPP", "DIRECT_ATTACH"};
    return code < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[code] : "UNKNOWN";
}

// Code 2 has no name of its own and falls to "UNKNOWN" along with codes above 4.
const char* programmingCaps(std::uint8_t code) {
    switch (code) {
    case 0: return "NOT_SUPPORTED";
    case 1: return "ONLINE_SUPPORTED";
    case 3: return "OFFLINE_SUPPORTED";
    case 4: return "VENDOR_SPECIFIC";
    default: return "UNKNOWN";
    }
}

}  // namespace

// Returns the part of a field that the reply holds: for a 100-byte reply, offset 90 and width 16,
// that is 10 bytes. The offset test must come first, because the subtraction after it would wrap
// for an offset past the end.
std::string boxText(Schema::ReplyBytes box, std::size_t offset, std::size_t width) {
    if (offset >= box.size()) return std::string();
    if (width > box.size() - offset) width = box.size() - offset;
    return stringFromField(box.data() + offset, width);
}

// Any one of the three bytes being non-zero is enough.
bool enclosureBoxPresent(Schema::ReplyBytes box) {
    return Schema::replyByte(box, kIdentityValid) != 0 || Schema::replyByte(box, kPresence1) != 0 ||
           Schema::replyByte(box, kPresence2) != 0;
}

// Tells whether the reply reaches all three bytes enclosureBoxPresent looks at, so that a caller
// can tell an absent box from a reply too short to say.
bool enclosureBoxPresenceHeld(Schema::ReplyBytes box) {
    return Schema::replyHolds(box, kIdentityValid, 1) && Schema::replyHolds(box, kPresence1, 1) &&
           Schema::replyHolds(box, kPresence2, 1);
}

// Each reading is taken only if its monitored bit is set: bit 0 fan, bit 1 temperature, bit 3
// power supply. Otherwise the field keeps the default of EnclosureHealth. Where two fault bits are
// set together the first test wins, so faults of 11h report the fan as degraded.
EnclosureHealth enclosureHealth(Schema::ReplyBytes box) {
    const std::uint8_t faults = Schema::replyByte(box, kFaults);
    const std::uint8_t temperature = Schema::replyByte(box, kTemperature);
    const std::uint8_t monitored = Schema::replyByte(box, kMonitored);
    EnclosureHealth health;
    if (bit(monitored, 0))
        health.fan = bit(faults, 4)   ? kFanDegraded
                     : bit(faults, 0) ? kFanFailure
                                      : "ATTR_VALUE_FAN_STATUS_OK";
    // A first backplane type of 3 (SSP) gives a provisional answer, which the monitored power
    // supply below replaces when its bit is set.
    if (Schema::replyByte(box, kSepTypes) == 3) health.powerSupply = "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT";
    if (bit(monitored, 3))
        health.powerSupply = bit(faults, 3) ? kSupplyDegraded : "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT";
    if (bit(monitored, 1))
        health.temperature = bit(temperature, 0)   ? kTemperatureWarning
                             : bit(temperature, 1) ? kTemperatureCritical
                                                   : "ATTR_VALUE_TEMPERATURE_STATUS_OK";
    return health;
}

// The worst finding decides, so the critical tests come first. The power supply can only degrade
// the status, never make it critical.
std::string enclosureStatus(const EnclosureHealth& health) {
    if (health.fan == kFanFailure || health.temperature == kTemperatureCritical) return "ATTR_VALUE_STATUS_CRITICAL";
    if (health.fan == kFanDegraded || health.powerSupply == kSupplyDegraded || health.temperature == kTemperatureWarning)
        return "ATTR_VALUE_STATUS_DEGRADED";
    return "ATTR_VALUE_STATUS_OK";
}

// The long name is used only if asked for, if the current path is below 8 and if the name is not
// blank; in every other case the 2-character short name stands in.
std::string enclosurePortName(Schema::ReplyBytes box, bool longNames) {
    const std::uint8_t current = Schema::replyByte(box, kCurrentPath);
    std::string name;
    if (longNames && current < kPaths) name = Common::trim(longName(box, current));
    if (name.empty()) name = boxText(box, kShortPort, 2);
    return name;
}

// An empty result means the box reports no paths at all, and publishMultiDomainInfo then sets no
// status. A failed path outranks the cabling advice in bits 13 and 14 of the flags.
std::string enclosureMultiDomainStatus(Schema::ReplyBytes box) {
    const std::uint8_t paths = Schema::replyByte(box, kPathMask);
    const std::uint8_t failed = Schema::replyByte(box, kFailedPaths);
    if (paths == 0 && failed == 0) return std::string();
    if (failed != 0) return kPathFailure;
    if ((Schema::replyWord(box, kFlags) & 0x6000) != 0) return "ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED";
    return "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK";
}

// Lists each known path once, active ones first, in ascending order within each group. With a path
// mask of 05h, current path 1, no failures and no further masks, active is 02h and present 07h, so
// the order is 1, 0, 2.
Common::list<Core::AttributeValue> enclosurePaths(Schema::ReplyBytes box, bool longNames) {
    const std::uint8_t current = Schema::replyByte(box, kCurrentPath);
    const std::uint8_t failed = Schema::replyByte(box, kFailedPaths);
    // A current path of 8 or more means no active path here and would not fit the 8-bit mask.
    std::uint8_t active = current < kPaths ? static_cast<std::uint8_t>(1u << current) : 0;
    // Failed and active paths are merged in, so a path missing from the mask is still listed.
    std::uint8_t present = Schema::replyByte(box, kPathMask) | failed | active;
    // The extra masks are bytes 1274 and 1275, so the valid extent must exceed 1275 for both to
    // count.
    if (Schema::replyDword(box, kValidExtent) > kMorePaths) {
        active |= Schema::replyByte(box, kMorePathsCurrent);
        present |= Schema::replyByte(box, kMorePaths);
    }
    Common::list<Core::AttributeValue> paths;
    // The first round takes the active paths and the second the rest, which orders the list
    // without a sort.
    for (bool activeRound : {true, false})
        for (unsigned n = 0; n < kPaths; ++n) {
            if (!bit(present, n) || bit(active, n) != activeRound) continue;
            Core::AttributeMap path;
            // Short names take 2 bytes per path, so path 3 starts at 426 + 6 = 432.
            path["ATTR_NAME_PORT"] = Core::AttributeValue(
                Common::trim(longNames ? longName(box, n) : boxText(box, kPathShortNames + 2 * std::size_t{n}, 2)));
            path["ATTR_NAME_BOX"] = Core::AttributeValue(Common::toString<std::uint8_t>(Schema::replyByte(box, kPathBoxes + n)));
            path["ATTR_NAME_MULTI_DOMAIN_STATUS"] =
                Core::AttributeValue(bit(failed, n) ? kPathFailure : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
            path["ATTR_NAME_IS_PATH_ACTIVE"] =
                Core::AttributeValue(activeRound ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
            paths.push_back(Core::AttributeValue(path));
        }
    return paths;
}

// The old values are removed first, so that a reading from an earlier reply cannot linger beside
// the new ones.
void publishEnclosureHealth(Core::Device& enclosure, Schema::ReplyBytes box) {
    for (const char* name : {"ATTR_NAME_FAN_STATUS", "ATTR_NAME_POWER_SUPPLY_STATUS", "ATTR_NAME_TEMPERATURE_STATUS",
                             "ATTR_NAME_STATUS"})
        enclosure.removeAttribute(name);
    const EnclosureHealth health = enclosureHealth(box);
    publishText(enclosure, "ATTR_NAME_FAN_STATUS", health.fan);
    publishText(enclosure, "ATTR_NAME_POWER_SUPPLY_STATUS", health.powerSupply);
    publishText(enclosure, "ATTR_NAME_TEMPERATURE_STATUS", health.temperature);
    publishText(enclosure, "ATTR_NAME_STATUS", enclosureStatus(health));
}

void publishEnclosureLocation(Core::Device& enclosure, Schema::ReplyBytes box, bool longNames) {
    publishText(enclosure, "ATTR_NAME_PORT", enclosurePortName(box, longNames));
    setText(enclosure, "ATTR_NAME_BOX", Common::toString<std::uint8_t>(Schema::replyByte(box, kBoxNumber)));
    publishText(enclosure, "ATTR_NAME_LOCATION",
                (Schema::replyWord(box, kFlags) & 1) != 0 ? "ATTR_VALUE_LOCATION_EXTERNAL" : "ATTR_VALUE_LOCATION_INTERNAL");
}

// The status depends on the reply alone, while the path list is published only for a dual-domain
// setup.
void publishMultiDomainInfo(Core::Device& enclosure, Schema::ReplyBytes box, bool longNames, bool dualDomain) {
    const std::string status = enclosureMultiDomainStatus(box);
    if (!status.empty()) setText(enclosure, "ATTR_NAME_MULTI_DOMAIN_STATUS", status);
    if (dualDomain)
        publishAttribute(&enclosure,
                         Core::Attribute("ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(enclosurePaths(box, longNames))),
                         false);
}

// Product, vendor and firmware count only when byte 36 is non-zero; the serial number lies outside
// that block and is set regardless.
void publishEnclosureIds(Core::Device& enclosure, Schema::ReplyBytes box) {
    if (Schema::replyByte(box, kIdentityValid) != 0) {
        setText(enclosure, "ATTR_NAME_PRODUCT_ID", boxText(box, kProduct, 16));
        setText(enclosure, "ATTR_NAME_VENDOR_ID", boxText(box, kVendor, 8));
        setText(enclosure, "ATTR_NAME_FIRMWARE_REVISION", boxText(box, kFirmware, 4));
    }
    setText(enclosure, "ATTR_NAME_SERIAL_NUMBER", boxText(box, kSerial, 24));
}

// Searches the reported types for two kinds of backplane: type 5, and types 6 and 7 (UBM). Each
// kind has its own block of attributes from its own offsets. A box may have both and then passes
// through both blocks.
void publishBackplaneInfo(Core::Device& enclosure, Schema::ReplyBytes box,
                          const Common::shared_ptr<Core::Device>& controller) {
    const std::uint8_t count = Schema::replyByte(box, kSepCount);
    if (count == 0) {
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT", "ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE");
        return;
    }
    bool pic = false, ubm = false;
    // Stops at the reported count, at the end of the 16-entry list or once both kinds are found. A
    // count of 200 therefore reads no more than 16 types.
    for (std::size_t i = 0; i < count && i < kMaxSepTypes && !(pic && ubm); ++i) {
        const std::uint8_t type = Schema::replyByte(box, kSepTypes + i);
        pic = pic || type == 5;
        ubm = ubm || type == 6 || type == 7;
    }
    publishAttribute(&enclosure, Core::Attribute("ATTR_NAME_SEP_DEVICE_COUNT", Core::AttributeValue(count)), false);
    // The reported type is that of the first entry alone, even if a later entry set pic or ubm.
    publishText(enclosure, "ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE",
                std::string("ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_") + backplaneType(Schema::replyByte(box, kSepTypes)));
    // The controller pointer may be null, so it is tested before its support attribute is read.
    if (ubm && controller && controller->isTrue("ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED")) {
        publishAttribute(&enclosure,
                         Core::Attribute("ATTR_NAME_BACKPLANE_UBM_VERSION",
                                         Core::AttributeValue(Schema::replyDword(box, kUbmVersion))),
                         false);
        publishText(enclosure, "ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS",
                    std::string("ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_") +
                        programmingCaps(Schema::replyByte(box, kUbmCaps)));
    }
    if (pic) {
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT", "ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE");
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION",
                    Common::toString<std::uint8_t>(Schema::replyByte(box, kPicApplication)));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION",
                    Common::toString<std::uint8_t>(Schema::replyByte(box, kPicBootLoader)));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER",
                    Schema::replyByte(box, kPicInBootLoader) == 1 ? "ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_TRUE"
                                                                  : "ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_FALSE");
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME", boxText(box, kPicProduct, 16));
    }
    if (ubm) {
        char image[16];
        // The minor number is padded to two digits: 1 and 5 give "1.05". The longest result,
        // "255.255", fits the buffer easily.
        std::snprintf(image, sizeof image, "%u.%02u", unsigned{Schema::replyByte(box, kUbmImageMajor)},
                      unsigned{Schema::replyByte(box, kUbmImageMinor)});
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT", "ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE");
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION", image);
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PCI_VENDOR_ID",
                    Common::toString<unsigned short>(Schema::replyWord(box, kUbmVendor)));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_MANAGER_DEVICE_CODE",
                    Common::toString<std::uint32_t>(Schema::replyDword(box, kUbmVersion)));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PART_NUMBER", boxText(box, kUbmPartNumber, 32));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME", boxText(box, kUbmProduct, 32));
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_TYPE", "ATTR_VALUE_BACKPLANE_PIC_TYPE_UBM");
    }
    // Reached with a non-zero count but no type of 5, 6 or 7: the device count and backplane type
    // are already published, and only the PIC is reported as absent.
    if (!pic && !ubm)
        publishText(enclosure, "ATTR_NAME_BACKPLANE_PIC_PRESENT", "ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE");
}

}  // namespace Operations
