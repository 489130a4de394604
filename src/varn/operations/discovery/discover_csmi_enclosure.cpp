// The host-bus-adapter side of storage enclosure discovery: enclosures
// inferred from the adapter's SAS topology (discover_storage_enclosure.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/sep.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kDriveKind = 0, kExpanderKind = 5, kSepKind = 6;
constexpr std::uint32_t kInquiryLength = 96;
constexpr std::size_t kProductId = 16, kProductIdWidth = 16, kRevision = 32, kRevisionWidth = 4;
constexpr std::uint32_t kSerialPageTimeout = 15;
const char* const kAdapterSide = "0000000000000000";

using Map = Core::SysMod::PhysicalDeviceMap;

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

std::string topologyKey(std::uint8_t phy, const std::string& sasAddress) { return Common::byteToHex(phy) + sasAddress; }

// The unit serial number of the SEP's page 80h, blanks trimmed; empty when
// the page cannot be read. The page length is bounded by the buffer.
std::string unitSerialNumber(Schema::SEP& sep) {
    std::uint8_t page[VPDPage80::length] = {};
    VPDPage80 command(page);
    command.setSkipCacheLookup(true);
    command.setTimeout(kSerialPageTimeout);
    if (!command.execute(sep)) return std::string();
    const std::size_t length = std::min<std::size_t>(page[3], sizeof page - 4);
    return Common::trim(stringFromField(page + 4, length));
}

}  // namespace

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& adapter) {
    Map devices(adapter);
    Topology children, members;
    for (auto it = devices.beginAll(); it != devices.endAll(); ++it) {
        const std::string& address = *it;
        const std::uint8_t kind = Map::deviceKind(address);
        const std::string parentSas = Map::addressText(address);
        const std::string parentKey = topologyKey(Map::addressNumber(address), parentSas);
        if (kind == kExpanderKind) {
            const std::string key = topologyKey(Map::addressNumber2(address), Map::addressText2(address));
            children[parentKey].push_back(key);
            members[key].push_back(address);
        } else if (parentSas != kAdapterSide && (kind == kDriveKind || kind == kSepKind)) {
            members[parentKey].push_back(address);
        }
    }
    Common::list<std::string> walked;
    for (const auto& [parent, expanders] : children) {
        if (parent.size() < 2 || parent.compare(2, std::string::npos, kAdapterSide) != 0) continue;
        for (const auto& expander : expanders)
            walkExpanderChain(children, expander, walked, [&](const std::string& key, unsigned depth) {
                discoverCSMIExpander(adapter, key, members, depth);
            });
    }
    return Core::OperationReturn();
}

void walkExpanderChain(const Common::map<std::string, Common::list<std::string>>& children, const std::string& first,
                       Common::list<std::string>& walked,
                       const std::function<void(const std::string& expander, unsigned depth)>& visit) {
    struct Step {
        std::string expander;
        unsigned depth;
    };
    // An explicit stack: depth first, each expander's children in list order.
    std::vector<Step> pending{{first, 1}};
    while (!pending.empty()) {
        Step step = std::move(pending.back());
        pending.pop_back();
        if (step.depth > kMaxExpanderDepth ||
            std::find(walked.begin(), walked.end(), step.expander) != walked.end())
            continue;
        walked.push_back(step.expander);
        visit(step.expander, step.depth);
        auto next = children.find(step.expander);
        if (next == children.end()) continue;
        for (auto it = next->second.rbegin(); it != next->second.rend(); ++it) pending.push_back({*it, step.depth + 1});
    }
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
        std::uint8_t inquiry[kInquiryLength] = {};
        SCSIIdentify identify(inquiry, kInquiryLength);
        identify.setSkipCacheLookup(true);
        if (!identify.execute(*sep)) continue;
        const std::string revision =
            Common::trimRight(std::string(reinterpret_cast<const char*>(inquiry) + kRevision, kRevisionWidth));
        const std::string product(reinterpret_cast<const char*>(inquiry) + kProductId, kProductIdWidth);
        publishText(*sep, "ATTR_NAME_BOX", Common::toString<std::uint32_t>(depth));
        publishText(*sep, "ATTR_NAME_PORT", Common::toString<std::uint8_t>(Map::addressNumber2(address)));
        publishText(*sep, "ATTR_NAME_WWID", sasAddress);
        publishText(*sep, "ATTR_NAME_FIRMWARE_REVISION", revision);
        publishText(*sep, "ATTR_NAME_PRODUCT_ID", product);
        const std::string serial = unitSerialNumber(*sep);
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
