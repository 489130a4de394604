// The host-bus-adapter side of storage enclosure discovery: enclosures
// inferred from the adapter's SAS topology (discover_storage_enclosure.h).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "varn/commands/scsi_commands.h"
#include "varn/operations/discovery/csmi_topology.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/sep.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kDriveKind = kCsmiDriveKind, kSepKind = kCsmiSepKind;
constexpr std::uint32_t kInquiryLength = 96;
constexpr std::size_t kProductId = 16, kProductIdWidth = 16, kRevision = 32, kRevisionWidth = 4;
constexpr std::uint32_t kSerialPageTimeout = 15;

using Map = Core::SysMod::PhysicalDeviceMap;

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

std::string enclosureUnitSerialNumber(SCSIDevice& sep) {
    // A page that failed or came back cut inside the serial number is asked
    // once more; a serial number cut short is none.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint8_t page[VPDPage80::length] = {};
        VPDPage80 command(page);
        command.setSkipCacheLookup(true);
        command.setTimeout(kSerialPageTimeout);
        if (!command.execute(sep)) continue;
        const std::optional<std::string> raw = vpdSerialNumber(page, sizeof page, command.receivedLength());
        if (raw) return Common::trim(stringFromField(raw->data(), raw->size()));
    }
    return std::string();
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& adapter) {
    // An adapter whose own identity could not be read is named as unread;
    // its topology is not walked (nor its drives looked for).
    if (adapterIdentityUnread(adapter.scsiAddress())) return Core::OperationReturn();
    Map devices(adapter);
    // A topology that could not be read whole (its phys, an expander) is
    // read once more, as the drive discovery reads it, so that the
    // enclosures stand for the drives it finds behind them.
    devices.readAgainIfUnread();
    const CsmiTopology topology(devices);
    topology.walkExpanders([&](const std::string& key, unsigned depth) {
        discoverCSMIExpander(adapter, key, topology.members(), depth);
    });
    return Core::OperationReturn();
}

void DiscoverStorageEnclosure::discoverCSMIExpander(Schema::HostBusAdapter& adapter, const std::string& expander,
                                                    const Topology& members, unsigned depth) {
    Common::list<std::string> drives;
    Common::shared_ptr<Core::Device> enclosure;
    auto own = members.find(expander);
    for (const std::string& address : own == members.end() ? Common::list<std::string>() : own->second) {
        const std::uint8_t kind = Map::deviceKind(address);
        if (kind == kDriveKind) {
            drives.push_back(address);
            continue;
        }
        if (kind != kSepKind) continue;
        const std::string sasAddress = Map::addressText2(address);
        auto* sep = new Schema::SEP(address, true, sasAddress);
        Common::shared_ptr<Core::Device> sepDevice(sep);
        // The standard data holds the product and the revision: an answer
        // that ends before them is asked for once more, then taken as none.
        std::uint8_t inquiry[kInquiryLength] = {};
        bool identified = false;
        std::string why;
        for (int attempt = 0; attempt < 2 && !identified; ++attempt) {
            std::memset(inquiry, 0, sizeof inquiry);
            SCSIIdentify identify(inquiry, kInquiryLength);
            identify.setSkipCacheLookup(true);
            if (!identify.execute(*sep)) {
                why = "INQUIRY failed: " + identify.statusString();
                break;
            }
            identified = identify.receivedLength() >= kRevision + kRevisionWidth;
            if (!identified) {
                why = "INQUIRY came back cut short (" + std::to_string(identify.receivedLength()) + " bytes)";
                Common::noteFailedRequest(Common::cutReply("scsi", 0x12, -1, identify.receivedLength()));
            }
        }
        // One not identified is named on the adapter (the drive discovery
        // keeps the line), and gives no enclosure.
        const std::string name = nameEndDevice(address);
        replaceUnreadDevice(adapter, name, identified ? std::string() : name + ": " + why);
        if (!identified) continue;
        const std::string revision = Common::trimRight(Common::blankControlCharacters(
            std::string(reinterpret_cast<const char*>(inquiry) + kRevision, kRevisionWidth)));
        const std::string product = Common::blankControlCharacters(
            std::string(reinterpret_cast<const char*>(inquiry) + kProductId, kProductIdWidth));
        publishText(*sep, "ATTR_NAME_BOX", Common::toString<std::uint32_t>(depth));
        publishText(*sep, "ATTR_NAME_PORT", Common::toString<std::uint8_t>(Map::addressNumber2(address)));
        publishText(*sep, "ATTR_NAME_WWID", sasAddress);
        publishText(*sep, "ATTR_NAME_FIRMWARE_REVISION", revision);
        publishText(*sep, "ATTR_NAME_PRODUCT_ID", product);
        const std::string serial = enclosureUnitSerialNumber(*sep);
        Common::debugLog(Common::DebugDiscovery, "CSMI Enclosure Found. Index: %d, SN: %s", static_cast<int>(depth),
                         serial.c_str());
        auto* made = new Schema::StorageEnclosure(static_cast<std::uint8_t>(depth), serial, sasAddress);
        enclosure = Common::shared_ptr<Core::Device>(made);
        made->SetSEP(sepDevice);
        publishText(*made, "ATTR_NAME_FIRMWARE_REVISION", revision);
        publishText(*made, "ATTR_NAME_PRODUCT_ID", product);
    }
    if (enclosure) {
        dynamic_cast<Schema::StorageEnclosure&>(*enclosure).SetDriveAddresses(drives);
        getEnclosureMarketingName(enclosure);
        publish(adapter, enclosure);
    }
}

}  // namespace Operations
