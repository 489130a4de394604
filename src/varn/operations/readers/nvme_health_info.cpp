/*
 * Publishes the health of an NVMe drive from the first of three sources that answers: the drive's
 * own log command, the system's storage query, or SCSI log pages. The first two bring the same log
 * and share publishNVMEHealthAttributes; the SCSI road adds only the list of supported pages and a
 * temperature. The supported flag is first set from the direct read and turned to yes by
 * publishNVMEHealthAttributes if the second source answers, so it stays no on the SCSI road.
 */
#include "varn/operations/readers/nvme_health_info.h"

#include <cstring>

#include "varn/commands/nvme_command.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/copy_ptr.h"
#include "varn/operations/readers/read_extended_info.h"
#include "varn/operations/readers/ssd_wear_estimate.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/nvme_storage_query.h"

namespace Operations {

namespace {

constexpr std::size_t kLogBytes = 512;
// The fields read end with the power-on hours (bytes 128-135).
constexpr std::size_t kFieldsRead = 136;
constexpr std::uint32_t kLogTimeout = 15;

// Get Log Page (02h) of the SMART / health log for every namespace, into a
// 512-byte buffer filled with 55h beforehand.
class NVMEGetHealthLogPage : public NVMEGetLogPage {
public:
    NVMEGetHealthLogPage() : NVMEGetLogPage(0x02) {}
};

void publish(Core::Device& drive, const char* name, const std::string& text) {
    ::publishAttribute(&drive, Core::Attribute(name, Core::AttributeValue(text)), false);
}

// The stem is the value name without its ending, since _TRUE or _FALSE is appended here.
void publishFlag(Core::Device& drive, const char* name, const std::string& stem, bool on) {
    publish(drive, name, stem + (on ? "_TRUE" : "_FALSE"));
}

// Entry n is bit n of the log's first byte. The five entries go with the loop bound of 5 and the
// mask 0x1F below, so the three have to change together.
const char* const kWarnings[] = {
    "AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD", "TEMPERATURE_EXCEEDED_CRITICAL_THRESHOLD", "DEVICE_RELIABILITY_DEGRADED",
    "MEDIA_IN_READ_ONLY_MODE", "VOLATILE_MEMORY_BACKUP_DEVICE_FAILED",
};

}  // namespace

void publishNVMEHealthAttributes(Core::Device& drive, std::span<const std::uint8_t> log) {
    // Asks for the whole 512-byte log, although the last byte read below is 135.
    if (log.size() < kLogBytes) return;
    publish(drive, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_NVME_SSD");
    publish(drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME");
    publish(drive, "ATTR_NAME_MEDIA_TYPE", "ATTR_VALUE_MEDIA_TYPE_SSD");
    publishFlag(drive, "ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED", true);

    const std::uint8_t warning = log[0];
    // One set bit among the five warnings is enough for a predictive failure.
    publish(drive, "ATTR_NAME_STATUS",
            (warning & 0x1F) ? "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE" : "ATTR_VALUE_STATUS_OK");
    for (unsigned bit = 0; bit < 5; ++bit) {
        const std::string name = kWarnings[bit];
        publishFlag(drive, ("ATTR_NAME_WARNING_" + name).c_str(), "ATTR_VALUE_WARNING_" + name, (warning >> bit) & 1);
    }
    // A composite temperature below 273 K is no reading; 273 K is 0 °C.
    const std::uint16_t kelvin = static_cast<std::uint16_t>(log[1] | log[2] << 8);
    // Bytes 2C 01 are 0x012C = 300 K, published as 27. Below 273 the attribute is not written, and
    // the subtraction cannot go negative.
    if (kelvin >= 273) publish(drive, "ATTR_NAME_CURRENT_TEMPERATURE", std::to_string(kelvin - 273));

    const std::uint8_t used = log[5];
    publish(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION", std::to_string(used));
    std::uint64_t hours = 0;
    // The bytes are stored lowest first, so the loop runs from 135 down to 128: E8 03 followed by
    // zeros gives 1000 hours.
    for (int i = 7; i >= 0; --i) hours = hours << 8 | log[128 + i];
    publish(drive, "ATTR_NAME_EXINFO_POWER_ON_HOURS", std::to_string(hours));

    // Both signs are needed: the degraded reliability bit at 40 percent used is no wear-out trip,
    // and neither is 100 percent used with the bit clear. Wear-out warnings are worked out only
    // for a drive that has not tripped.
    const bool tripped = (warning & 0x04) && used >= 100;
    if (!tripped) publishWearOutWarnings(drive, used, static_cast<double>(hours));
    publishFlag(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT", "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT",
                tripped);
}

void readNVMEHealthInfo(Core::Device& drive, NVMEDevice& nvme, SCSIDevice& scsi) {
    NVMEGetHealthLogPage command;
    // A log that came back shorter than the fields read is no log.
    const bool direct = command.execute(nvme) && command.receivedLength() >= kFieldsRead;
    publishFlag(drive, "ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED", direct);
    if (direct) {
        // The span covers the full buffer even if fewer bytes arrived; the length test above
        // ensures that the fields actually read were received.
        publishNVMEHealthAttributes(drive, std::span<const std::uint8_t>(command.data(), kLogBytes));
        return;
    }

    Common::copy_ptr<unsigned char> buffer = Core::SysMod::allocateNVMELogPageBuffer();
    if (Core::SysMod::ReadNVMEHealthLog(buffer, drive.getAttributeString("ATTR_NAME_DEVICE_NODE_NAME"))) {
        publishNVMEHealthAttributes(drive, std::span<const std::uint8_t>(buffer.get(), Core::SysMod::kNVMELogPageBytes));
        return;
    }

    // 32 bytes hold 256 bits, one for each possible page code.
    std::uint8_t pages[32] = {};
    ReadNVMESupportedLogPages list(pages);
    list.setSkipCacheLookup(true);
    list.setTimeout(kLogTimeout);
    // Without the list, page 2Fh is not asked for and nothing more is published.
    if (!list.execute(scsi)) return;
    drive.setAttribute(Core::Attribute("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST",
                                       Core::AttributeValue(supportedLogText(pages))));
    // 0x2F is 47, so its flag is bit 7 of byte 5.
    if (!((pages[0x2F / 8] >> (0x2F % 8)) & 1)) return;
    std::uint8_t exceptions[ReadWLLSmartPageParam0::length] = {};
    ReadWLLSmartPageParam0 page(exceptions);
    page.setSkipCacheLookup(true);
    page.setTimeout(kLogTimeout);
    if (!page.execute(scsi)) return;
    // The method is recorded on the owning controller, not on the drive, and only once the page
    // has been read; a drive with no controller found skips it.
    if (Common::shared_ptr<Core::Device> adapter = ::findOwningController(drive.SharedThis()))
        adapter->setAttribute(Core::Attribute("ATTR_NAME_NVME_DATA_EXTRACTION_METHOD",
                                              Core::AttributeValue("ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_SCSI_FALLBACK")));
    // The values 0 and 255 are not published. Unlike the log's kelvin value, this byte is
    // published without conversion.
    if (exceptions[10] >= 1 && exceptions[10] <= 254)
        publish(drive, "ATTR_NAME_CURRENT_TEMPERATURE", std::to_string(exceptions[10]));
}

}  // namespace Operations
