/*
 * Reads a drive's endurance figures from its own logs and publishes them as attributes. The visit
 * methods pick a reader from the interface attribute, and for drives on other adapters also from
 * the adapter type. The SCSI and ATA readers work alike: fetch the list of supported logs into a
 * 256-bit set, publish it as text, choose the best log the list offers, decode its fields and pass
 * utilization and hours on to the wear-out warnings. The list comes first because a log is
 * requested only once it is known to be supported. A failed list read ends the reader before it
 * publishes anything.
 */
#include "varn/operations/readers/read_extended_info.h"

#include <algorithm>
#include <cstdio>

#include "varn/commands/ata_command.h"
#include "varn/commands/scsi_commands.h"
#include "varn/operations/readers/nvme_health_info.h"
#include "varn/operations/readers/ssd_wear_estimate.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kSupported = "ATTR_NAME_EXINFO_SUPPORTED";
const char* const kPageList = "ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST";
const char* const kHours = "ATTR_NAME_EXINFO_POWER_ON_HOURS";
const char* const kUtilization = "ATTR_NAME_EXINFO_SSD_UTILIZATION";
const char* const kLogFull = "ATTR_NAME_EXINFO_LOG_FULL";
const char* const kSmartTrip = "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT";
const char* const kPowerCycles = "ATTR_NAME_EXINFO_POWER_CYCLES";

constexpr std::uint32_t kLogTimeout = 15;
constexpr std::size_t kAtaLogBytes = 512;

// The filter compares whole values, so each 4K variant has to be listed beside its plain form.
const char* const kAdmitted[] = {
    "ATTR_VALUE_INTERFACE_SAS_SSD",  "ATTR_VALUE_INTERFACE_SAS_SSD_4K",  "ATTR_VALUE_INTERFACE_SATA_SSD",
    "ATTR_VALUE_INTERFACE_SATA_SSD_4K", "ATTR_VALUE_INTERFACE_NVME_HDD", "ATTR_VALUE_INTERFACE_NVME_HDD_4K",
    "ATTR_VALUE_INTERFACE_NVME_SSD", "ATTR_VALUE_INTERFACE_NVME_SSD_4K",
};
const char* const kNvme[] = {
    "ATTR_VALUE_INTERFACE_NVME_HDD",
    "ATTR_VALUE_INTERFACE_NVME_HDD_4K",
    "ATTR_VALUE_INTERFACE_NVME_SSD",
    "ATTR_VALUE_INTERFACE_NVME_SSD_4K",
};

void publish(Core::Device& drive, const char* name, const std::string& text) {
    ::publishAttribute(&drive, Core::Attribute(name, Core::AttributeValue(text)), false);
}

// The value is the stem plus a suffix: ATTR_VALUE_EXINFO_LOG_FULL becomes
// ATTR_VALUE_EXINFO_LOG_FULL_TRUE or ATTR_VALUE_EXINFO_LOG_FULL_FALSE. The stem must therefore be
// passed without a trailing underscore.
void publishFlag(Core::Device& drive, const char* name, const char* valueStem, bool on) {
    publish(drive, name, std::string(valueStem) + (on ? "_TRUE" : "_FALSE"));
}

// "%f" prints six decimals, so 12.34 is published as "12.340000".
std::string fixedText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Code 36h is 54, which is bit 6 of byte 6. The 32 bytes cover codes 0 to 255, so a larger code
// would index past the array.
bool marked(const std::uint8_t (&codes)[32], unsigned code) { return (codes[code / 8] >> (code % 8)) & 1; }

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// The ATA log directory stores its words low byte first, while the wear logs store theirs high
// byte first and go through be16.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The setters are compiled even for callers that pass false, so any command type used here must
// offer setSkipCacheLookup and setTimeout as well as execute. With bypass false the command keeps
// its own timeout and may be answered from the cache.
template <class Command>
bool readLogPage(Command& command, SCSIDevice& device, bool bypass) {
    if (bypass) {
        command.setSkipCacheLookup(true);
        command.setTimeout(kLogTimeout);
    }
    return command.execute(device);
}

bool readAtaLog(ATADevice& device, std::uint8_t log, std::uint8_t page, std::uint8_t (&buffer)[kAtaLogBytes]) {
    // The buffer arrives uninitialized from the callers; clearing it makes bytes the command does
    // not fill read as zero, which in the directory means an absent log.
    std::fill(std::begin(buffer), std::end(buffer), 0);
    ATAReadLogExt command(log, page, 1, buffer, kAtaLogBytes);
    return command.execute(device);
}

bool interfaceIs(Core::Device& drive, std::initializer_list<const char*> values) {
    for (const char* value : values)
        if (drive.hasAttributeValue(kInterface, value)) return true;
    return false;
}

}  // namespace

std::string supportedLogText(const std::uint8_t (&codes)[32]) {
    std::string text;
    for (unsigned code = 0; code < 256; ++code) {
        if (!marked(codes, code)) continue;
        char entry[8];
        // Two hex digits, a space and the terminator take four of the eight bytes. The space after
        // the last code stays, so codes 00h and 36h give "00 36 ".
        std::snprintf(entry, sizeof entry, "%02x ", code);
        text += entry;
    }
    return text;
}

void readSCSIExtendedInfo(Core::Device& drive, SCSIDevice& device) {
    std::uint8_t pages[32] = {};
    ReadSupportedLogPages list(pages);
    if (!readLogPage(list, device, true)) return;
    drive.setAttribute(Core::Attribute(kPageList, Core::AttributeValue(supportedLogText(pages))));

    // Set once an endurance page was read. It becomes the published supported flag and also gates
    // the warnings at the end.
    bool read = false;
    double utilization = 0.0;
    std::uint16_t hours = 0;
    // Page 36h wins when listed, since it carries hours, utilization and the log-full mark
    // together. The choice rests on the list alone: if reading 36h fails, pages 11h and 15h are
    // not tried.
    if (marked(pages, 0x36)) {
        std::uint8_t page[ReadWLLPage::length] = {};
        ReadWLLPage wear(page);
        if (readLogPage(wear, device, true)) {
            read = true;
            hours = be16(page + 18);
            publish(drive, kHours, std::to_string(hours));
            // Utilization is held in hundredths of a percent: a raw 1234 gives 12.34.
            utilization = be16(page + 26) / 100.0;
            publish(drive, kUtilization, fixedText(utilization));
            publishFlag(drive, kLogFull, "ATTR_VALUE_EXINFO_LOG_FULL", be16(page + 28) == 0xFFFF);
        }
    } else if (marked(pages, 0x11) && marked(pages, 0x15)) {
        std::uint8_t media[ReadSSMLogPage::length] = {};
        ReadSSMLogPage solidState(media);
        if (readLogPage(solidState, device, false)) {
            read = true;
            // This page holds whole percent in one byte, which can run up to 255; anything above
            // 100 is published as 100.
            utilization = media[11] > 100 ? 100.0 : media[11];
            publish(drive, kUtilization, fixedText(utilization));
        }
        PDLogPageData scan{};
        ReadPDLogPage background(&scan);
        // The background page adds only the hours. Whether the extended info counts as read was
        // already decided by the endurance page.
        if (readLogPage(background, device, false)) {
            // Minutes become whole hours by truncation, so 150 minutes give 2.
            hours = static_cast<std::uint16_t>(static_cast<std::uint64_t>(scan.powerOnMinutes / 60.0));
            publish(drive, kHours, std::to_string(hours));
        }
    }
    publishFlag(drive, kSupported, "ATTR_VALUE_EXINFO_SUPPORTED", read);

    // Stays false when page 2Fh is not listed or cannot be read, so the warnings below are then
    // still worked out from the figures.
    bool tripped = false;
    if (marked(pages, 0x2F)) {
        std::uint8_t exceptions[ReadWLLSmartPageParam0::length] = {};
        ReadWLLSmartPageParam0 first(exceptions);
        if (readLogPage(first, device, true)) {
            // Both bytes have to match; either one alone is published as no wear-out trip.
            tripped = exceptions[8] == 0x5D && exceptions[9] == 0x73;
            publishFlag(drive, kSmartTrip, "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT", tripped);
        }
        std::uint8_t cycles[ReadWLLSmartPageParam4::length] = {};
        ReadWLLSmartPageParam4 fourth(cycles);
        // The count is printed as a signed 32-bit number, so FFFFFFFFh would appear as -1.
        if (readLogPage(fourth, device, true))
            publish(drive, kPowerCycles, std::to_string(static_cast<std::int32_t>(be32(cycles + 8))));
    }
    // A drive that already reports the wear-out trip gets no estimate on top of it, and without an
    // endurance page there is no utilization to estimate from.
    if (read && !tripped) publishWearOutWarnings(drive, utilization, hours);
}

void readATAExtendedInfo(Core::Device& drive, ATADevice& device) {
    std::uint8_t directory[kAtaLogBytes];
    if (!readAtaLog(device, 0x00, 0, directory)) return;
    std::uint8_t codes[32] = {};
    // Word n of the directory, at byte 2n, is nonzero when log n is present. Log B6h is word 182
    // at byte 364, and sets bit 6 of codes[22]. The last word ends at byte 511, just inside the
    // buffer.
    for (unsigned n = 0; n < 256; ++n)
        if (le16(directory + 2 * n) != 0) codes[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    drive.setAttribute(Core::Attribute(kPageList, Core::AttributeValue(supportedLogText(codes))));

    bool read = false;
    if (le16(directory + 2 * 0xB6) != 0) {
        std::uint8_t wear[kAtaLogBytes];
        // The fields sit at the same offsets as in SCSI page 36h: hours at 18, utilization in
        // hundredths at 26, log-full mark at 28.
        if (readAtaLog(device, 0xB6, 0, wear)) {
            read = true;
            const std::uint16_t hours = be16(wear + 18);
            publish(drive, kHours, std::to_string(hours));
            const double utilization = be16(wear + 26) / 100.0;
            publish(drive, kUtilization, fixedText(utilization));
            publishWearOutWarningsIfKnown(utilization, hours, drive);
            publishFlag(drive, kLogFull, "ATTR_VALUE_EXINFO_LOG_FULL", be16(wear + 28) == 0xFFFF);
        }
    } else if (le16(directory + 2 * 0x04) != 0) {
        read = true;
        const std::uint32_t hours = readATAPowerOnHours(device);
        // Whole percent here, so it is published without decimals, as "12", unlike the B6h figure.
        // The hours are 32 bits wide on this path instead of 16.
        const std::uint8_t utilization = readATAPercentageUsed(device);
        publish(drive, kHours, std::to_string(hours));
        publish(drive, kUtilization, std::to_string(utilization));
        publishWearOutWarningsIfKnown(utilization, hours, drive);
    }
    publishFlag(drive, kSupported, "ATTR_VALUE_EXINFO_SUPPORTED", read);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive& drive) {
    // static_cast makes no runtime check, so the interface attribute alone decides which command
    // set the drive is addressed with. A drive matching neither value is left untouched and still
    // answers success.
    if (interfaceIs(drive, {"ATTR_VALUE_INTERFACE_SAS_SSD"}))
        readSCSIExtendedInfo(drive, static_cast<SCSIDevice&>(drive));
    else if (interfaceIs(drive, {"ATTR_VALUE_INTERFACE_SATA_SSD"}))
        readATAExtendedInfo(drive, static_cast<ATADevice&>(drive));
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonVorelPhysicalDrive& drive) {
    Common::shared_ptr<Core::Device> adapter = findOwningController(drive.SharedThis());
    bool nvme = false;
    for (const char* value : kNvme) nvme = nvme || drive.hasAttributeValue(kInterface, value);
    // The adapter may be null, hence the test before its attribute is read. NVMe is settled before
    // SAS and SATA, so a drive below an NVMe adapter takes the health log whatever its own
    // interface value says.
    nvme = nvme || (adapter && adapter->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME"));
    if (nvme)
        readNVMEHealthInfo(drive, static_cast<NVMEDevice&>(drive), static_cast<SCSIDevice&>(drive));
    else if (interfaceIs(drive, {"ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_INTERFACE_SAS_SSD"}))
        readSCSIExtendedInfo(drive, static_cast<SCSIDevice&>(drive));
    else if (interfaceIs(drive, {"ATTR_VALUE_INTERFACE_SATA", "ATTR_VALUE_INTERFACE_SATA_SSD"}))
        readATAExtendedInfo(drive, static_cast<ATADevice&>(drive));
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

Common::shared_ptr<Core::Filter> ReadExtendedInfo::pFilterImpl() {
    class ReadExtendedInfoFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            bool admitted = false;
            // A null device matches no value and is reported as not applicable.
            for (const char* value : kAdmitted) admitted = admitted || (device && device->hasAttributeValue(kInterface, value));
            if (!admitted) verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadExtendedInfoFilter());
}

}  // namespace Operations
