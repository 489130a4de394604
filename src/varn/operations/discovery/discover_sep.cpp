/*
 * Looks up the enclosure processors that belong to the visited device and publishes them as its
 * children. Behind an array controller both visits meet in discoverSEPs, which takes the addresses
 * from the controller's device map, chooses among them and hands them one by one to publishSEP to
 * be identified, filled and put in the tree. An enclosure under a host bus adapter skips that
 * path, as its processor already exists and lacks just its versions. A failed identify leaves an
 * entry among the controller's unread devices, which a later good read of the same number clears.
 */
#include "varn/operations/discovery/discover_sep.h"

#include <algorithm>
#include <map>

#include "platform/module_objects.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/enclosure_version_pages.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/identify_path_attributes.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kSepKind = 6;
// The list starts at an odd offset and holds 16-bit numbers: number k lies at 341 + 2k, so the
// third is at 345.
constexpr std::size_t kListCount = 324, kList = 341;
constexpr std::size_t kBoxIndex = 1220, kDriveFlags = 1932, kBackplaneBufferSize = 2609;
constexpr std::uint32_t kManagesUbm = 0x00100000;
const char* const kArrayControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

// The index is the slot number given to versions.version(), so a name moved to another place
// publishes another component's version.
const char* const kBufferGroup[] = {
    "ATTR_NAME_SEP_VERSION",  "ATTR_NAME_BPM_VERSION",
    "ATTR_NAME_FCM_VERSION",  "ATTR_NAME_HMM_VERSION",
    "ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION", "ATTR_NAME_ISMIC_VERSION",
    "ATTR_NAME_POWER_SUPPLY_VERSION",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(sizeof(kBufferGroup) / sizeof(kBufferGroup[0]) == ReadEnclosureSubcomponentVersions::slotCount);

// Indexed by slot like kBufferGroup. The power supply name stands in both tables, which cannot
// clash because the family selects one branch of publishComponentVersions.
const char* const kPageGroup[] = {
    "ATTR_NAME_DRIVE_BAY_VERSION",
    "ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION",
    "ATTR_NAME_ENCLOSURE_VERSION",
    "ATTR_NAME_POWER_SUPPLY_VERSION",
    "ATTR_NAME_FAN_MODULE_1_VERSION",
    "ATTR_NAME_FAN_MODULE_2_VERSION",
    "ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION",
    "ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION",
    "ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION",
    "ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION",
    "ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION",
    "ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION",
    "ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_MIDPLANE_LOGIC_VERSION",
    "ATTR_NAME_LED_CONTROL_PSOC_VERSION",
    "ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_POWER_CONVERTER_BOX_VERSION",
};
static_assert(sizeof(kPageGroup) / sizeof(kPageGroup[0]) == ReadEnclosureSubcomponentVersions2::slotCount);

// The enclosure families whose SEPs report component versions: the first
// three from the version table buffer, the last from the SES pages.
bool inBufferGroup(const std::string& family) {
    // The keys are trimmed here and the family by the caller, so padding on either side cannot
    // prevent a match.
    return family == Common::trim(kOlderDiskShelfFamilyKey) || family == Common::trim(kStorageBladeFamilyKey) ||
           family == Common::trim(kServerEnclosureFamilyKey);
}
bool inPageGroup(const std::string& family) { return family == Common::trim(kNewerEnclosureFamilyKey); }

// The ids are padded with blanks to their full width, and the padding takes part in the
// comparison.
struct MarketingRow {
    const char* productId;
    const char* name;
};

// SEP product ids (16 characters) and their marketing names.
constexpr MarketingRow kMarketingRows[] = {
    {"KV SAS SW 12G A ", "Kavel 12Gb SAS Switch A"},
    {"KV SAS SW 12G B ", "Kavel 12Gb SAS Switch B"},
    {"KV SAS EXP CARD ", "Kavel 12Gb SAS Expander Card"},
    {"KV DSHELF OLD 1 ", "Kavel DiskShelf 12 LFF Enclosure SEP"},
    {"KV DSHELF OLD 2 ", "Kavel DiskShelf 25 SFF Enclosure SEP"},
    {"KV ENC NEW 24   ", "Kavel DiskShelf Gen2 24 SFF Enclosure SEP"},
    {"KV ENC NEW 12   ", "Kavel DiskShelf Gen2 12 LFF Enclosure SEP"},
    {"KV SAS STORAGE  ", "Kavel SAS Storage"},
    {"KV SAS CONN MOD ", "Kavel SAS Connection Module"},
    {"KV INTERCONNECT ", "Kavel SAS Interconnect Module"},
    {"KV INT SEP 1    ", "Kavel Internal SEP"},
    {"KV INT SEP 2    ", "Kavel Internal SEP"},
    {"KV EXT SEP      ", "Kavel External SEP"},
};

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

std::string sepMarketingName(const std::string& productId) {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    using Table = std::map<std::string, std::string>;
    // The table is built once, at the first call; later calls just search it.
    static const Table& table = platform::untilUnload(new Table([] {
        Table rows;
        for (const MarketingRow& row : kMarketingRows) rows.emplace(row.productId, row.name);
        return rows;
    }()));
    // The whole string is compared: "KV EXT SEP" without its trailing blanks is not found and
    // yields "SEP".
    auto row = table.find(productId);
    return row == table.end() ? "SEP" : row->second;
}

Common::shared_ptr<Core::Filter> DiscoverSEP::pFilterImpl() {
    class DiscoverSEPFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Core::DeviceFinder finder(device);
            finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kArrayControllerType));
            // When the search toward the root finds no array controller, the firmware activation
            // check is skipped and the verdict stays as constructed.
            if (Common::shared_ptr<Core::Device> controller = finder.find(Core::DeviceFinder::TowardRoot))
                verdict = FilterOFAStatus(true).check(controller);
            bool applicable = false;
            // The && binds before the ||: a box index is enough whatever the parent is, and a
            // parent of type HBA is enough without one. Behind an array controller visit needs the
            // index to ask for the box's data.
            if (device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE"))
                applicable = (device->HasParent() &&
                              device->GetParent()->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA")) ||
                             device->hasAttribute("ATTR_NAME_BOX_INDEX");
            else
                applicable = device->hasAttributeValue("ATTR_NAME_TYPE", kArrayControllerType);
            if (!applicable) verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSEPFilter());
}

// The controller plays three parts here: parent in the tree, target of the commands and source of
// the device map. The empty list turns off the selection by number, so SEPs are identified and
// kept if their box byte is 255.
Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController& controller) {
    return discoverSEPs(controller, controller, controller, kNoEnclosureBox, {});
}

Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure& enclosure) {
    Core::OperationReturn result;
    // The search starts at the parent. An enclosure without one gets a null owner, which ends in
    // the failure return after the casts below.
    Common::shared_ptr<Core::Device> owner =
        enclosure.HasParent() ? findOwningController(enclosure.GetParent()) : Common::shared_ptr<Core::Device>();
    if (owner && owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA")) {
        // The enclosure's own SEP, built when the enclosure was found; an
        // enclosure without one has nothing to publish.
        Common::shared_ptr<Core::Device> sep = enclosure.GetSEP();
        // The cast of a null pointer gives null too, so this covers both a missing processor and a
        // device of another type.
        if (dynamic_cast<Schema::SEP*>(sep.get()) == nullptr) return result;
        publishComponentVersions(sep);
        publish(enclosure, sep);
        return result;
    }
    auto* bmic = dynamic_cast<ConcreteBMICDevice*>(owner.get());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(owner.get());
    // The owner must offer both interfaces: one sends the commands, the other is what the device
    // map is built from.
    if (bmic == nullptr || scsi == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    const std::uint8_t box = Common::stringToUInt8(enclosure.getAttributeString("ATTR_NAME_BOX_INDEX"));
    SenseControllerCommand<SenseBusParametersTrait> busParameters(box, 0, 0);
    // The box's list of its enclosure processors: a read that fails, or
    // comes back cut before the list's count, is sent once more.
    bool good = false;  // the last read came back GOOD
    // Succeeds when the command was GOOD and the reply reaches byte 324, that is, holds at least
    // 325 bytes. The list behind the count may still be cut; the loop that fills listed copes with
    // that.
    const auto read = [&] {
        good = busParameters.execute(*bmic);
        return good &&
               Schema::replyHolds(Schema::ReplyBytes(busParameters.data(), busParameters.receivedLength()), kListCount, 1);
    };
    // The second read is sent just when the first returned false.
    if (!read() && !read()) {
        noteCutBusParameters(good, busParameters.receivedLength());
        // Without its box the enclosure processors are not looked for: those
        // the controller lists are named.
        if (Common::shared_ptr<Core::Device> controller = findOwningController(enclosure.SharedThis()))
            noteListedDevicesUnread(*controller, scsi->scsiAddress(),
                                    "its enclosure could not be read: SENSE BUS PARAMETERS failed",
                                    KeySep, true);
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    std::vector<std::uint16_t> listed;
    const Schema::ReplyBytes reply(busParameters.data(), busParameters.dataLength());
    const std::uint8_t count = Schema::replyByte(reply, kListCount);
    // A number the reply does not hold whole reads 0, which ends the list's use.
    for (std::size_t k = 0; k < count; ++k) listed.push_back(Schema::replyWord(reply, kList + 2 * k));
    return discoverSEPs(enclosure, *bmic, *scsi, box, listed);
}

// Publishes the SEPs of one box below visited. An empty listed means that no numbers are known and
// the box byte decides.
Core::OperationReturn DiscoverSEP::discoverSEPs(Core::Device& visited, BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                                std::uint8_t box, const std::vector<std::uint16_t>& listed) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = findOwningController(visited.SharedThis());
    Core::SysMod::PhysicalDeviceMap devices(scsi);
    if (!devices.readAgainIfUnread()) {
        // The controller's list of its devices did not come: its enclosure
        // processors are not gone, they could not be read. Those known stand
        // as they were, and the read fails. Without any known, those the box
        // lists are named by their numbers, and the controller itself.
        Common::list<Common::shared_ptr<Core::Device>> known;
        // Gathered first and published afterwards, so the child list is not changed while it is
        // walked. A child counts as known here when it is marked stale.
        for (auto it = visited.ChildrenBegin(); it != visited.ChildrenEnd(); ++it)
            if (dynamic_cast<Schema::SEP*>(it->get()) != nullptr && (*it)->IsStale()) known.push_back(*it);
        for (const auto& sep : known) publish(visited, sep->Clone());
        if (controller && known.empty()) {
            noteUnreadDevice(*controller, kUnreadDeviceListLine);
            // A 0 stands for an entry the reply did not hold, so there is no device to name.
            for (std::uint16_t number : listed)
                if (number != 0)
                    replaceUnreadDevice(*controller, unreadSepKey(number),
                                        unreadSepKey(number) + ": " + kUnreadForDeviceList);
        }
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // A controller without any SEP is a normal outcome and gives success.
    if (devices.count(kSepKind) == 0) return result;
    std::vector<std::string> entries(devices.begin(kSepKind), devices.end(kSepKind));
    auto numberOf = [](const std::string& address) { return Interface::SysMod::GetDeviceNumber(address); };
    // Selection by number needs a list that is not empty, with every number nonzero and among the
    // controller's SEPs. With 12 and 14 listed and 12, 14 and 20 present, just 12 and 14 are
    // identified. If 14 is absent, the whole list is set aside: the SEPs present are identified in
    // turn and the box byte sorts them.
    bool listedMode = !listed.empty();
    for (std::uint16_t number : listed)
        listedMode = listedMode && number != 0 &&
                     std::any_of(entries.begin(), entries.end(), [&](const std::string& a) { return numberOf(a) == number; });
    for (const std::string& address : entries) {
        // Tested before the next SEP is tried, so the failure of the previous one becomes the
        // result, while SEPs published before it remain.
        if (!result.isSuccess()) break;
        if (listedMode && std::find(listed.begin(), listed.end(), numberOf(address)) == listed.end()) continue;
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(address, false, std::string()));
        result = publishSEP(visited, controller, bmic, sep, box, !listedMode);
    }
    return result;
}

// Identifies one SEP, fills it and publishes it last, so the tree receives it complete. A SEP of
// another box gives success without being published, which lets the walk in discoverSEPs go on.
Core::OperationReturn DiscoverSEP::publishSEP(Core::Device& visited, const Common::shared_ptr<Core::Device>& controller,
                                              BMICDevice& bmic, const Common::shared_ptr<Core::Device>& sepDevice,
                                              std::uint8_t box, bool boxCheck) {
    // The cast to a reference throws for another type; discoverSEPs passes a SEP it has just made.
    auto& sep = dynamic_cast<Schema::SEP&>(*sepDevice);
    Common::copy_ptr<std::uint8_t> identify;
    Core::OperationReturn result = identifyPhysicalDriveWhole(controller, &bmic, sep.GetDeviceNumber(), identify, 0);
    if (!result.isSuccess()) {
        // The entry is keyed by the device number, the same key that the successful path clears
        // below.
        if (controller)
            replaceUnreadDevice(*controller, unreadSepKey(sep.GetDeviceNumber()),
                                unreadSepKey(sep.GetDeviceNumber()) + ": " + identifyFailureText(result));
        return result;
    }
    // One read since (its enclosure read again) is no longer named.
    if (controller) replaceUnreadDevice(*controller, unreadSepKey(sep.GetDeviceNumber()), std::string());
    const Schema::ReplyBytes reply = Schema::replyBytes(identify);
    // In listed mode the box's own list has already decided, and this byte is not consulted.
    if (boxCheck && Schema::replyByte(reply, kBoxIndex) != box) return result;

    // The controller's flags: those of the owning controller when it is an
    // array controller.
    Common::shared_ptr<Core::Device> flags;
    // Without an array controller flags stays null and isTrue answers false for any name, so long
    // connector names are off and the UBM attributes are left out.
    if (controller) {
        Core::DeviceFinder finder(controller);
        finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kArrayControllerType));
        flags = finder.find(Core::DeviceFinder::Subtree);
    }
    auto isTrue = [&](const char* name) { return flags && flags->isTrue(name); };
    const bool longNames = isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
    // Comes before the versions and the marketing name, since both look up ATTR_NAME_PRODUCT_ID on
    // the SEP.
    publishIdentifyPathAttributes(sep, reply, longNames, isTrue("ATTR_NAME_MULTI_PATH_SUPPORTED"), false);
    publishComponentVersions(sepDevice);
    if (isTrue("ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED")) {
        // Just the one bit counts: flags of 0x00300000 give TRUE, 0x00200000 gives FALSE.
        publishText(sep, "ATTR_NAME_SEP_HAS_UBM_BACKPLANE",
                    (Schema::replyDword(reply, kDriveFlags) & kManagesUbm) != 0 ? "ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_TRUE"
                                                                            : "ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_FALSE");
        publishText(sep, "ATTR_NAME_SEP_BACKPLANE_BUFFER_SIZE",
                    Common::toString<std::uint32_t>(Schema::replyDword(reply, kBackplaneBufferSize)));
    }
    publishMarketingName(sep);
    publish(visited, sepDevice);
    return result;
}

// Adds nothing for a null handle, another device type, a SEP without a product id or a family in
// neither group. A failed read is not reported, and the callers publish the SEP all the same.
void DiscoverSEP::publishComponentVersions(const Common::shared_ptr<Core::Device>& handle) {
    auto* held = dynamic_cast<Schema::SEP*>(handle.get());
    if (held == nullptr || !held->hasAttribute("ATTR_NAME_PRODUCT_ID")) return;
    Schema::SEP& sep = *held;
    const std::string family = Common::trim(classifyEnclosureProductId(handle));
    if (inBufferGroup(family)) {
        EnclosureVersionTable table{};
        ReadEnclosureSubcomponentVersions versions(&table);
        // Both steps must succeed before the first slot is published, so a table that cannot be
        // parsed adds no version.
        if (versions.execute(sep) && versions.parseVersions())
            for (unsigned slot = 0; slot < ReadEnclosureSubcomponentVersions::slotCount; ++slot)
                publishText(sep, kBufferGroup[slot], versions.version(slot));
    } else if (inPageGroup(family)) {
        // The configuration page is read first because parseVersions of the second command takes
        // it as input.
        EnclosureConfigurationPage configuration{};
        ReadEnclosureConfigurationDiagnosticPage page(&configuration);
        if (!page.execute(sep)) return;
        // Published before the second command is sent, so it stands even if the descriptors cannot
        // be read. A revision of 1.20 becomes "(1) 1.20".
        publishText(sep, "ATTR_NAME_SEP_VERSION", "(1) " + page.productRevision());
        EnclosureElementDescriptorPage descriptors{};
        ReadEnclosureSubcomponentVersions2 versions(&descriptors);
        if (versions.execute(sep) && versions.parseVersions(configuration))
            for (unsigned slot = 0; slot < ReadEnclosureSubcomponentVersions2::slotCount; ++slot)
                publishText(sep, kPageGroup[slot], versions.version(slot));
    }
}

// The attribute is set in any case, with "SEP" for a device that has no product id.
void DiscoverSEP::publishMarketingName(Schema::SEP& sep) {
    const std::string name =
        sep.hasAttribute("ATTR_NAME_PRODUCT_ID") ? sepMarketingName(sep.getAttributeString("ATTR_NAME_PRODUCT_ID")) : "SEP";
    publishText(sep, "ATTR_NAME_MARKETING_NAME", name);
}

}  // namespace Operations
