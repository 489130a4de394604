/*
 * Decodes a drive's health logs, authentication, wear, encryption, firmware level and SED state
 * into attributes on the visited drive. Much of it comes from bits of the identify reply held by
 * the visit; logs, the RIS record and foreign key identifiers take further reads of the drive.
 * Several functions return at once unless the array controller carries an enabling attribute, so
 * the controller's attributes have to be published first. Where a stale value would mislead, the
 * old attribute is removed before the new state is decoded.
 */
#include "varn/operations/readers/drive_health_and_security.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/drive_log_mappers.h"
#include "varn/operations/readers/drive_ris_record.h"
#include "varn/operations/readers/ssd_wear_estimate.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

using Schema::replyByte;
using Schema::replyDword;
using Schema::replyWord;

void publish(Core::Device& drive, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&drive, Core::Attribute(name, value), false);
}

// "ATTR_VALUE_" + the name's suffix + "_TRUE" or "_FALSE".
std::string yesNo(const char* name, bool value) {
    // Skips the ten characters of ATTR_NAME_ by pointer, so a name must be at least that long and
    // carry that prefix.
    return std::string("ATTR_VALUE_") + (name + 10) + (value ? "_TRUE" : "_FALSE");
}

void publishYesNo(Core::Device& drive, const char* name, bool value) { publish(drive, name, yesNo(name, value)); }

std::string textField(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    // A field not wholly inside the reply gives an empty text, which callers cannot tell from a
    // blank field.
    if (!Schema::replyHolds(reply, offset, width)) return {};
    return stringFromField(reply.data() + offset, width);
}

// The one drive model whose older firmware revisions get a minimum good
// revision the drive itself does not report.
struct MinimumFirmwareRow {
    const char* model;
    const char* revisions[3];
    const char* minimum;
};
// Matched against trimmed reply texts, so the entries have no outer blanks, but the run of spaces
// inside the model counts.
constexpr MinimumFirmwareRow kMinimumFirmware = {"ATA     VKS0500SA2", {"ZJG1", "ZJG2", "ZJG3"}, "ZJG6"};

// The extended key reply starts with two 4-byte lengths. The first field then ends at 8 + 256 =
// 264, where the second begins, and that one ends at 264 + 376 = 640, the size
// publishSEDAttributes insists on.
constexpr std::size_t kKeyIdentifierField = 256;        // bytes 8 to 263
constexpr std::size_t kResetKeyIdentifierField = 376;   // bytes 264 to 639

}  // namespace

void publishNVMeHealthLogs(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // A substring match, so that the plain NVMe SSD value and the 4K one both pass. The interface
    // attribute must already be on the drive.
    if (drive.getAttributeString("ATTR_NAME_INTERFACE").find("NVME") == std::string::npos) return;
    const bool present = (replyByte(visit.identify, 103) & 0x01) != 0;
    const std::uint32_t flags = replyDword(visit.identify, 1932);
    // Bits 18 and 19 count only while bit 0 of byte 103 is set. Both support attributes are
    // published ahead of the log command, so they stand even when it fails.
    const bool health = present && ((flags >> 18) & 1u);
    const bool extended = present && ((flags >> 19) & 1u);
    publishYesNo(drive, "ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT", health);
    publishYesNo(drive, "ATTR_NAME_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT", extended);
    const auto number = Common::toUInt16(drive.getAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    SensePhysicalDriveCommand<ReadNVMELogPagesTrait, 0> logs(number, 0);
    Core::OperationReturn result;
    if (!publishCommandStatus(logs, static_cast<BMICDevice*>(&visit.drive), result) || !result.isSuccess()) return;
    // One reply carries both logs; each publisher gets all of it and is called only when its
    // support bit was set.
    Schema::ReplyBytes reply(logs.data(), logs.dataLength());
    if (health) publishNVMEHealthLog(drive, reply);
    if (extended) publishNVMEVendorLog(drive, reply);
}

void publishDriveAuthentication(PhysicalDriveVisit& visit) {
    if (!visit.arrayController ||
        !visit.arrayController->hasAttributeValue("ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                                                  "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE"))
        return;
    Core::Device& drive = visit.drive;
    const std::uint8_t d = replyByte(visit.identify, 1862);
    const std::uint8_t c = replyByte(visit.identify, 1863);
    // A carrier code of 0 settles both attributes as NOT_APPLICABLE_OK, whatever the drive code
    // is. Otherwise each code is judged alone: drive 128 with carrier 2 gives drive OK and carrier
    // NO_COMMUNICATION, and drive 5 with carrier 1 gives drive FAIL and carrier OK.
    if (c != 0) {
        const char* driveStatus = d == 0     ? "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT0"
                                  : d == 1   ? "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT1"
                                  : d == 128 ? "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK"
                                             : "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL";
        const char* carrierStatus = c == 1   ? "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK"
                                    : c == 2 ? "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION"
                                             : "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL";
        publish(drive, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS", driveStatus);
        publish(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", carrierStatus);
    } else {
        publish(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK");
        publish(drive, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS", "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK");
    }
    // Both versions are published whatever the authentication result was; a reply that ends before
    // them gives 0.
    publish(drive, "ATTR_NAME_CARRIER_APPLICATION_VERSION", Common::toString<std::uint8_t>(replyByte(visit.identify, 1864)));
    publish(drive, "ATTR_NAME_CARRIER_BOOTLOADER_VERSION", Common::toString<std::uint8_t>(replyByte(visit.identify, 1865)));
}

void publishSSDWearInfo(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const std::string interface = Schema::PhysicalDrive::InterfaceTypeValue(visit.identify);
    double used = 0.0;
    std::uint16_t hours = 0;
    // With this controller attribute true, everything comes from the identify reply and no command
    // is sent. Otherwise SAS and SATA SSDs are asked directly, and other interfaces get nothing.
    if (visit.arrayControllerIsTrue("ATTR_NAME_GASGAUGE_SUPPORTED")) {
        if (interface != "ATTR_VALUE_INTERFACE_SATA_SSD" && interface != "ATTR_VALUE_INTERFACE_SAS_SSD" &&
            interface != "ATTR_VALUE_INTERFACE_NVME_SSD" && interface != "ATTR_VALUE_INTERFACE_NVME_SSD_4K")
            return;
        const std::uint16_t w = replyWord(visit.identify, 1222);
        publishYesNo(drive, "ATTR_NAME_EXINFO_SUPPORTED", (w >> 10) & 1u);
        // Bit 10 says whether the wear fields are filled in, so no other field is read while it is
        // clear.
        if (((w >> 10) & 1u) == 0) return;
        const std::uint16_t e = replyWord(visit.identify, 1860);
        // The top bit of word 1860 marks a full log. When it is clear, the word is the utilization
        // in hundredths: 1234 gives 12.34. When it is set, no utilization is published and used
        // stays 0.
        const bool logFull = (e >> 15) & 1u;
        publishYesNo(drive, "ATTR_NAME_EXINFO_LOG_FULL", logFull);
        hours = replyWord(visit.identify, 1858);
        publish(drive, "ATTR_NAME_EXINFO_POWER_ON_HOURS", hours);
        const bool trip = (w >> 9) & 1u;
        publishYesNo(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT", trip);
        if (!logFull) {
            used = e / 100.0;
            publish(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION", Common::toString<double>(used));
        }
        // A drive that already reports its wear-out trip gets no further warning from the
        // estimate.
        if (!trip) publishWearOutWarningsIfKnown(used, hours, drive);
        return;
    }
    if (interface == "ATTR_VALUE_INTERFACE_SAS_SSD") {
        std::uint8_t page[ReadSSMLogPage::length] = {};
        // The command is given the local buffer, which is read only after it succeeds. On failure
        // used stays 0 and no utilization is published.
        ReadSSMLogPage ssm(page);
        if (ssm.execute(visit.drive)) {
            // Taken as it stands, unlike the hundredths of the identify path: a byte of 12 means
            // 12.
            used = page[11];
            publish(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION", Common::toString<double>(used));
        }
        PDLogPageData data{};
        ReadPDLogPage pd(&data);
        if (pd.execute(visit.drive)) {
            // Minutes become whole hours with the remainder dropped, so 150 minutes give 2. The
            // result is kept in 16 bits, which hold up to 65535 hours.
            hours = static_cast<std::uint16_t>(data.powerOnMinutes / 60);
            publish(drive, "ATTR_NAME_EXINFO_POWER_ON_HOURS", hours);
        }
    } else if (interface == "ATTR_VALUE_INTERFACE_SATA_SSD") {
        // On this path the two numbers feed only the wear-out warnings; this function sets no
        // utilization or power-on attribute from them.
        hours = static_cast<std::uint16_t>(readATAPowerOnHours(visit.drive));
        used = readATAPercentageUsed(visit.drive);
    } else {
        return;
    }
    // Two zeros are what failed reads leave behind, so they give no estimate; one non-zero value
    // is enough.
    if (used != 0.0 || hours != 0) publishWearOutWarningsIfKnown(used, hours, drive);
}

void publishDriveEncryption(PhysicalDriveVisit& visit) {
    if (!visit.arrayController ||
        !visit.arrayController->hasAttributeValue("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"))
        return;
    Core::Device& drive = visit.drive;
    static constexpr const char* kRemoved[] = {
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_NEEDS_KEY",        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY",      "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING", "ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK",
        "ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND",                  "ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_NUDK_CONNECTION_ISSUE",
    };
    // Key states are shown by presence, so all are removed first; otherwise a condition that has
    // passed would stay on the drive. The loop below puts back only those raised now.
    for (const char* name : kRemoved) drive.removeAttribute(name);
    const std::uint8_t k = replyByte(visit.identify, 1867);
    const bool encrypted = (replyDword(visit.identify, 1932) >> 1) & 1u;
    // The key byte counts only on an encrypted drive. A value of 0x24 has bits 2 and 5 set, so it
    // publishes HAS_BAD_KEY and UNABLE_TO_DECRYPT_KEK.
    if (k != 0 && encrypted) {
        static constexpr struct {
            unsigned bit;
            const char* name;
        } kKeyFlags[] = {
            {2, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY"},
            {4, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING"},
            {5, "ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK"},
            {6, "ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND"},
            {7, "ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_NUDK_CONNECTION_ISSUE"},
        };
        for (const auto& flag : kKeyFlags)
            if ((k >> flag.bit) & 1u) publish(drive, flag.name, yesNo(flag.name, true));
    }
    publishYesNo(drive, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE", encrypted);
    // The name field covers bytes 1868 to 1931 and ends right before the flags dword at 1932 that
    // was read above.
    if (encrypted) publish(drive, "ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME", Common::trim(textField(visit.identify, 1868, 64)));
    const std::uint8_t keys = replyByte(visit.identify, 1938);
    publishYesNo(drive, "ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE", (keys >> 3) & 1u);
    publishYesNo(drive, "ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP", (keys >> 4) & 1u);
}

void publishWriteBufferModes(PhysicalDriveVisit& visit) {
    static constexpr struct {
        unsigned bit;
        const char* name;
    } kModes[] = {
        {2, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D"},
        {3, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E"},
        {4, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7"},
        {5, "ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5"},
    };
    // Each mode is either TRUE or absent, not FALSE. A reply too short for this dword reads as 0
    // and so removes all four attributes.
    const std::uint32_t flags = replyDword(visit.identify, 1932);
    for (const auto& mode : kModes) {
        if ((flags >> mode.bit) & 1u)
            publish(visit.drive, mode.name, yesNo(mode.name, true));
        else
            visit.drive.removeAttribute(mode.name);
    }
}

void publishSerialNumberCheck(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // Without both serial numbers nothing below runs, the firmware check included.
    if (!drive.hasAttribute("ATTR_NAME_SERIAL_NUMBER") || !drive.hasAttribute("ATTR_NAME_VPD80_SERIAL_NUMBER")) return;
    // Has to stay ahead of the comparison, which reads the VPD80 attribute afresh afterwards; the
    // other way round it could judge an older value.
    publishVPD80SerialNumber(drive.SharedThis());
    publishYesNo(drive, "ATTR_NAME_SERIAL_NUMBER_MISMATCH",
                 drive.getAttributeString("ATTR_NAME_SERIAL_NUMBER") !=
                     drive.getAttributeString("ATTR_NAME_VPD80_SERIAL_NUMBER"));
    const std::string model = Common::trim(textField(visit.identify, 12, 40));
    const std::string firmware = Common::trim(textField(visit.identify, 92, 8));
    std::string minimum = Common::trim(textField(visit.identify, 1764, 8));
    bool needsUpdate = false;
    // A minimum reported by the drive wins; the table row is used only when that field is blank or
    // beyond the reply.
    if (minimum.empty() && model == kMinimumFirmware.model &&
        std::find(std::begin(kMinimumFirmware.revisions), std::end(kMinimumFirmware.revisions), firmware) !=
            std::end(kMinimumFirmware.revisions))
        minimum = kMinimumFirmware.minimum;
    if (!minimum.empty()) {
        publish(drive, "ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION", minimum);
        // Ordered as text, character by character: ZJG2 sorts before ZJG6 at the fourth character,
        // so that drive needs the update, while an equal revision does not.
        needsUpdate = firmware < minimum;
    }
    // Published in either case; with no minimum known the answer is FALSE.
    publishYesNo(drive, "ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE", needsUpdate);
}

void publishRapidParityInitCapability(PhysicalDriveVisit& visit) {
    if (!visit.arrayController ||
        !visit.arrayController->hasAttributeValue("ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED",
                                                  "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE"))
        return;
    // Bit 14 of the word whose bits 9 and 10 publishSSDWearInfo uses. The controller attribute
    // tested above is set by publishDriveEraseSupport in RAID mode only, so in other modes nothing
    // may be published here.
    publishYesNo(visit.drive, "ATTR_NAME_RPI_CAPABLE", (replyWord(visit.identify, 1222) >> 14) & 1u);
}

void publishCreatingControllerInfo(PhysicalDriveVisit& visit) {
    // Tested before the record is built, so with this process-wide switch off the RIS attributes
    // stay as they were.
    if (!Core::CapabilityMask::readPdriveControllerInfo) return;
    Core::Device& drive = visit.drive;
    DriveRISRecord record(visit.drive);
    auto set = [&drive](const char* name, const std::string& value) {
        drive.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    };
    // The creating-controller values are set only together with RIS_VALID TRUE; an invalid record
    // changes that flag alone.
    if (record.isValid()) {
        set("ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER", record.creatingControllerSerialNumber());
        set("ATTR_NAME_CREATING_CONTROLLER_DRIVE_BOX", Common::toString<std::uint8_t>(record.creatingControllerDriveBox()));
        set("ATTR_NAME_CREATING_CONTROLLER_DRIVE_BAY", Common::toString<std::uint8_t>(record.creatingControllerDriveBay()));
        set("ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX", Common::toString<std::uint8_t>(record.driveIndex()));
        set("ATTR_NAME_RIS_VALID", "ATTR_VALUE_RIS_VALID_TRUE");
    } else {
        set("ATTR_NAME_RIS_VALID", "ATTR_VALUE_RIS_VALID_FALSE");
    }
}

void publishSEDAttributes(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // Removed ahead of the return below, so a drive that stops reporting SED support does not keep
    // either attribute.
    drive.removeAttribute("ATTR_NAME_DRIVE_SED_SECURITY_STATUS");
    drive.removeAttribute("ATTR_NAME_DRIVE_FEATURE_SED");
    // Needs 2558 bytes of reply. A shorter one reads as 0, so bit 0 is clear and the function ends
    // at the next test.
    const std::uint32_t s = replyDword(visit.identify, 2554);
    if (!visit.arrayControllerIsTrue("ATTR_NAME_SED_INFO_SUPPORTED") || (s & 1u) == 0) return;
    publish(drive, "ATTR_NAME_DRIVE_FEATURE_SED", "ATTR_VALUE_DRIVE_FEATURE_SED_TRUE");
    if ((s >> 5) & 1u) publish(drive, "ATTR_NAME_DRIVE_SED_SECURITY_STATUS", "ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED");
    const bool foreign = (s >> 12) & 1u;
    // Bit 16 counts only together with the foreign bit 12: 0x10001 needs no reset key, 0x11001
    // does.
    const bool needsReset = foreign && ((s >> 16) & 1u);
    const bool remote = (s >> 18) & 1u;
    static constexpr struct {
        unsigned bit;
        const char* name;
    } kFlags[] = {
        {9, "ATTR_NAME_DRIVE_MANAGED_SED_IS_OFS"},
        {10, "ATTR_NAME_DRIVE_MANAGED_SED_IS_OTHERWISE_OWNED"},
        {11, "ATTR_NAME_DRIVE_MANAGED_SED_IS_RERO_OWNED"},
        {12, "ATTR_NAME_DRIVE_MANAGED_SED_IS_FOREIGN_OWNED"},
        {13, "ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL"},
        {14, "ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE"},
        {15, "ATTR_NAME_DRIVE_MANAGED_SED_IS_INCOMPATIBLE"},
        {19, "ATTR_NAME_DRIVE_MANAGED_SED_IS_DATA_LOCKED"},
    };
    for (const auto& flag : kFlags) publishYesNo(drive, flag.name, (s >> flag.bit) & 1u);
    publishYesNo(drive, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY", needsReset);
    publishYesNo(drive, "ATTR_NAME_DRIVE_MANAGED_SED_IS_LOCKED_OUT", (s >> 17) & 1u);
    publishYesNo(drive, "ATTR_NAME_DRIVE_MANAGED_SED_USED_UNDER_REMOTE", remote);
    if (!foreign) return;

    // Foreign drives only. Both identifiers go before the command is sent, so a failed command
    // leaves none rather than those of an earlier visit.
    drive.removeAttribute("ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER");
    drive.removeAttribute("ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER");
    const auto index = static_cast<std::uint16_t>(visit.drive.GetDeviceNumber());
    Core::OperationReturn result;
    if (remote) {
        SenseManagedSEDForeignKeyIdentifierExtended keys(index);
        if (!publishCommandStatus(keys, static_cast<BMICDevice*>(&visit.drive), result) || !result.isSuccess()) return;
        Schema::ReplyBytes reply(keys.data(), keys.dataLength());
        // The whole layout must be present before bytes 8 and 264 are addressed: the limits below
        // keep each length within its field, but do not check it against the reply's size.
        if (reply.size() < 640) return;
        // The lengths come from the drive: each identifier stays in its field.
        const std::size_t first = std::min<std::size_t>(replyDword(reply, 0), kKeyIdentifierField);
        // A reported length of 500 is cut to 376, so the read ends at byte 640 and no further.
        const std::size_t second = std::min<std::size_t>(replyDword(reply, 4), kResetKeyIdentifierField);
        publish(drive, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER",
                Common::toHexString(reply.data() + 8, first, ""));
        if (needsReset)
            publish(drive, "ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER",
                    Common::toHexString(reply.data() + 264, second, ""));
    } else {
        SenseManagedSEDForeignKeyIdentifier keys(index);
        if (!publishCommandStatus(keys, static_cast<BMICDevice*>(&visit.drive), result) || !result.isSuccess()) return;
        Schema::ReplyBytes reply(keys.data(), keys.dataLength());
        // Without the remote bit the identifiers are two 32-byte text fields, one after the other,
        // published as text instead of hex. A reply too short for a field publishes an empty text.
        publish(drive, "ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER", textField(reply, 0, 32));
        if (needsReset)
            publish(drive, "ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER", textField(reply, 32, 32));
    }
}

void publishSEDQualification(PhysicalDriveVisit& visit) {
    visit.drive.removeAttribute("ATTR_NAME_DRIVE_SED_QUAL");
    const std::uint32_t s = replyDword(visit.identify, 2554);
    // The order decides when several bits are set: bits 6 and 8 together show
    // FAILED_LOCKING_ENABLED, not IN_PROGRESS. With all three clear the attribute stays removed,
    // so its absence means that none of these states was reported.
    const char* value = (s >> 6) & 1u   ? "ATTR_VALUE_DRIVE_SED_QUAL_FAILED_LOCKING_ENABLED"
                        : (s >> 7) & 1u ? "ATTR_VALUE_DRIVE_SED_QUAL_FAILED_RANGE_LENGTH_SET"
                        : (s >> 8) & 1u ? "ATTR_VALUE_DRIVE_SED_QUAL_IN_PROGRESS"
                                        : nullptr;
    if (value != nullptr) publish(visit.drive, "ATTR_NAME_DRIVE_SED_QUAL", value);
}

}  // namespace Operations
