/*
 * Brings the enclosures below an array controller in line with the boxes the controller reports.
 * visit reads the box count, then has discoverBox read the boxes by index; a box is published as a
 * new enclosure, or merged by mergeBox when its identity was already seen in this run. The list of
 * existing enclosures starts with those in the tree and shrinks as they are found again, and the
 * rest is removed at the end. That removal needs a run without a failed read; otherwise the
 * enclosures known before are kept.
 */
#include "varn/operations/discovery/discover_storage_enclosure.h"

#include <algorithm>
#include <optional>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/sysmod/devices_behind_controllers.h"

namespace Operations {

namespace {

constexpr std::size_t kBoxCount = 160;
constexpr std::uint8_t kMaxBoxes = 16;
// Offsets into the bus-parameter reply of one box. The byte at kIdentityValid tells whether the
// product, vendor and firmware texts may be used.
constexpr std::size_t kVendor = 8, kProduct = 16, kFirmware = 32, kIdentityValid = 36, kBoxNumber = 105;
constexpr std::size_t kSerial = 268, kSerialWidth = 24;
const char* const kEnclosureType = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

void setText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), true);
}

// Searches the whole subtree by type and returns handles, so the devices stay valid while the tree
// changes.
Common::list<Common::shared_ptr<Core::Device>> enclosuresBelow(Core::Device& controller) {
    Core::DeviceFinder finder(controller.SharedThis());
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kEnclosureType));
    Core::DeviceFinder::Devices found;
    finder.findAll(found, Core::DeviceFinder::Subtree);
    return found;
}

// Keeps the controller's enclosures in the tree: enclosures a reenumeration
// marked stale before this run are reported again as they stand.
void keepKnownEnclosures(Core::DevicePublisher& publisher, Core::Device& controller) {
    // Gathered first, so that publishing the clones does not change the child list during the
    // walk.
    Common::list<Common::shared_ptr<Core::Device>> known;
    for (auto it = controller.ChildrenBegin(); it != controller.ChildrenEnd(); ++it)
        if (dynamic_cast<Schema::StorageEnclosure*>(it->get()) != nullptr && (*it)->IsStale()) known.push_back(*it);
    for (const auto& enclosure : known) publisher.publish(controller, enclosure->Clone());
}

}  // namespace

// Serial "AB12" with box index 3 and selector 0 gives "AB12#3#0".
std::string EnclosureIdentity::text() const {
    return serialOrController + "#" + Common::toString<std::uint8_t>(boxIndex) + "#" +
           Common::toString<std::uint8_t>(selector);
}

// The combined health wins unless it is OK; then the box's own status is returned, so a box that
// is not OK still shows.
std::string mergedEnclosureStatus(const EnclosureHealth& health, const std::string& boxStatus) {
    const std::string status = enclosureStatus(health);
    return status == "ATTR_VALUE_STATUS_OK" ? boxStatus : status;
}

Common::shared_ptr<Core::Filter> DiscoverStorageEnclosure::pFilterImpl() {
    class DiscoverStorageEnclosureFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            if (device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
                return runFilterChain(device, FilterControllerStatusNoEncryptionLockoutCheck(), FilterOFAStatus(false));
            Core::FilterReturn verdict;
            // A host bus adapter qualifies just with the CSMI adapter type; other devices that are
            // not array controllers are not applicable.
            if (!device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA") ||
                !device->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"))
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageEnclosureFilter());
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // Taken before anything is published, so it holds what was known before this run.
    Existing existing = enclosuresBelow(controller);
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    // A reply cut before the box count says nothing of the boxes either; a
    // read that failed or came back so is sent once more.
    bool answered = false;
    // An empty optional means the count is unknown, which differs from a count of 0: that is a
    // good answer and leads to the removal of the known enclosures.
    std::optional<std::uint8_t> count;
    for (int attempt = 0; attempt < 2 && !count; ++attempt) {
        // Reset for each attempt, so a failed first read does not spoil a good second one.
        result = Core::OperationReturn();
        answered = publishCommandStatus(identify, static_cast<BMICDevice*>(&controller), result);
        if (answered) count = Schema::heldReplyByte({identify.data(), identify.receivedLength()}, kBoxCount);
        // The retry rule sent it again already.
        if (!answered && hadItsRetries(result)) break;
    }
    if (!count) {
        // The controller did not answer: what it reported before stands.
        // With no enclosure known, none of the devices it lists is reached.
        const std::optional<Common::FailedRequest> failed =
            identifyControllerFailure(answered, identify.receivedLength());
        if (existing.empty())
            noteListedDevicesUnread(controller, controller.scsiAddress(),
                                    "its enclosure could not be read: " + identifyControllerFailureText(answered),
                                    kEveryKind, false, &failed);
        keepKnownEnclosures(*this, controller);
        // A reply that came but was cut leaves result a success, so a failure has to be made here.
        return answered ? Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE") : result;
    }
    Seen seen;
    std::uint8_t found = 0;
    // Absent boxes do not raise found. With a count of 2 and boxes at 0 and 5, indexes 0 to 5 are
    // read and the loop stops; without enough boxes it ends after index 15.
    for (std::uint8_t box = 0; box < kMaxBoxes && found < *count; ++box) {
        // A box that could not be read may be one of those counted.
        Core::OperationReturn read;
        if (discoverBox(controller, box, 0, seen, existing, read) || !read.isSuccess()) ++found;
        // The walk goes on after a failed box, so the remaining boxes are still published; the
        // last failure is the one returned.
        if (!read.isSuccess()) result = read;
    }
    if (!result.isSuccess()) {
        // A box that could not be read is no box gone: the enclosures known
        // before stand as they were, and the read fails.
        keepKnownEnclosures(*this, controller);
        return result;
    }
    // What is left in existing matched no enclosure published in this run.
    for (const auto& gone : existing) controller.RemoveDevice(gone);
    return result;
}

// Returns true for a box that is present, whether published or merged, and false for one that is
// absent or unread. The caller tells the last two apart by result, which is changed just on a
// failed read.
bool DiscoverStorageEnclosure::discoverBox(Schema::ArrayController& controller, std::uint8_t boxIndex,
                                           std::uint8_t selector, Seen& seen, Existing& existing,
                                           Core::OperationReturn& result) {
    // The selector goes into the high byte and the box index into the low one: selector 1 and box
    // 3 give 259.
    SenseControllerCommand<SenseBusParametersTrait> busParameters(selector * 256u + boxIndex, 0, 0);
    Core::OperationReturn read;
    // Named among the controller's unread devices while the box cannot be
    // read (its enclosure and what it holds are not known then).
    const std::string key = "Enclosure, box index " + Common::toString<std::uint8_t>(boxIndex);
    // A reply cut before the presence bytes is a failed read, not a box gone;
    // a failed read is sent once more before the box is given up.
    bool answered = false;
    bool good = false;  // the last read came back GOOD
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        read = Core::OperationReturn();
        good = publishCommandStatus(busParameters, static_cast<BMICDevice*>(&controller), read);
        answered = good && enclosureBoxPresenceHeld(Schema::ReplyBytes(busParameters.data(), busParameters.receivedLength()));
    }
    // An unanswered read gives a view of length 0, so no stale bytes can be taken for box data.
    const Schema::ReplyBytes box(busParameters.data(), answered ? busParameters.receivedLength() : 0);
    if (!answered) {
        noteCutBusParameters(good, busParameters.receivedLength());
        replaceUnreadDevice(controller, key, key + ": SENSE BUS PARAMETERS failed");
        // The enclosure processors are found through their enclosure: those
        // the controller lists are named, by their numbers.
        noteListedDevicesUnread(controller, controller.scsiAddress(),
                                "its enclosure could not be read: SENSE BUS PARAMETERS failed",
                                KeySep);
        // A GOOD but cut reply left read a success, which the caller would take for an absent box.
        result = read.isSuccess() ? Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE") : read;
        return false;
    }
    // The empty text takes back the entry that an earlier failed read of this box may have left.
    replaceUnreadDevice(controller, key, std::string());
    if (!enclosureBoxPresent(box)) return false;

    const EnclosureHealth health = enclosureHealth(box);
    const std::string status = enclosureStatus(health);
    const std::string serial = boxText(box, kSerial, kSerialWidth);
    EnclosureIdentity identity{Common::trim(serial), boxIndex, selector};
    // A blank serial is replaced by the controller's unique id, so such a box still gets a usable
    // identity, told apart from others on the controller by its index and selector.
    if (identity.serialOrController.empty())
        identity.serialOrController = controller.getAttributeString("ATTR_NAME_UNIQUE_ID");
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) {
        mergeBox(controller, identity, health, status);
        return true;
    }
    seen.push_back(identity);

    // The shared pointer takes ownership at once; made stays as a typed view for AddPortBox. The
    // enclosure gets the serial untrimmed, while the identity uses the trimmed one.
    auto* made = new Schema::StorageEnclosure(Schema::replyByte(box, kBoxNumber), serial, identity.text());
    Common::shared_ptr<Core::Device> enclosure(made);
    made->AddPortBox(Schema::StorageEnclosure::PortBox(boxIndex, selector));
    const bool longNames = controller.isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
    Core::Device& e = *enclosure;
    // Bit 0 of the word at offset 128 decides: 0x0003 is external, 0x0002 internal.
    publishText(e, "ATTR_NAME_LOCATION",
                (Schema::replyWord(box, 128) & 1) != 0 ? "ATTR_VALUE_LOCATION_EXTERNAL" : "ATTR_VALUE_LOCATION_INTERNAL");
    publishText(e, "ATTR_NAME_FAN_STATUS", health.fan);
    publishText(e, "ATTR_NAME_POWER_SUPPLY_STATUS", health.powerSupply);
    publishText(e, "ATTR_NAME_TEMPERATURE_STATUS", health.temperature);
    publishText(e, "ATTR_NAME_STATUS", status);
    const std::string multiDomain = enclosureMultiDomainStatus(box);
    if (!multiDomain.empty()) setText(e, "ATTR_NAME_MULTI_DOMAIN_STATUS", multiDomain);
    publishText(e, "ATTR_NAME_PORT", enclosurePortName(box, longNames));
    setText(e, "ATTR_NAME_BOX_INDEX", Common::toString<std::uint8_t>(boxIndex));
    // Without the valid mark the three identity attributes are left off instead of being filled
    // from meaningless bytes.
    if (Schema::replyByte(box, kIdentityValid) != 0) {
        setText(e, "ATTR_NAME_PRODUCT_ID", boxText(box, kProduct, 16));
        setText(e, "ATTR_NAME_VENDOR_ID", boxText(box, kVendor, 8));
        setText(e, "ATTR_NAME_FIRMWARE_REVISION", boxText(box, kFirmware, 4));
    }
    if (controller.isTrue("ATTR_NAME_DUAL_DOMAIN_ENABLED"))
        publishAttribute(&e, Core::Attribute("ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(enclosurePaths(box, longNames))),
                         false);
    publishBackplaneInfo(e, box, controller.SharedThis());
    // Struck from the list so that visit does not remove an enclosure that was just found again.
    existing.remove_if([&](const Common::shared_ptr<Core::Device>& known) { return e.IsSameDevice(*known); });
    getEnclosureMarketingName(enclosure);
    publish(controller, enclosure);
    return true;
}

// Adds a further box to the enclosure that has the same identity. For fan and temperature the
// value already on the enclosure stays and is copied into health, so that the final status is
// worked out from what the enclosure shows.
void DiscoverStorageEnclosure::mergeBox(Schema::ArrayController& controller, const EnclosureIdentity& identity,
                                        const EnclosureHealth& boxHealth, const std::string& status) {
    // Put through the same text form that GetSerialText is compared in; the raw identity text
    // might not match.
    const std::string text = Schema::StorageEnclosure::PrintableSerialText(identity.text());
    Common::shared_ptr<Core::Device> device;
    for (const auto& candidate : enclosuresBelow(controller)) {
        auto* enclosure = dynamic_cast<Schema::StorageEnclosure*>(candidate.get());
        if (enclosure != nullptr && enclosure->GetSerialText() == text) {
            device = candidate;
            break;
        }
    }
    auto* enclosure = dynamic_cast<Schema::StorageEnclosure*>(device.get());
    if (enclosure == nullptr) return;
    enclosure->AddPortBox(Schema::StorageEnclosure::PortBox(identity.boxIndex, identity.selector));
    EnclosureHealth health = boxHealth;
    if (!enclosure->hasAttribute("ATTR_NAME_FAN_STATUS"))
        publishText(*enclosure, "ATTR_NAME_FAN_STATUS", health.fan);
    else
        health.fan = enclosure->getAttributeString("ATTR_NAME_FAN_STATUS");
    // Three cases: a box without a power supply status removes the attribute, a stored
    // NOT_REDUNDANT is replaced by the box's value, and another stored value stays and is used for
    // the status. If the enclosure has no such attribute, the box's value counts for the status
    // but is not published.
    if (health.powerSupply.empty())
        enclosure->removeAttribute("ATTR_NAME_POWER_SUPPLY_STATUS");
    else if (enclosure->hasAttributeValue("ATTR_NAME_POWER_SUPPLY_STATUS", "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT"))
        publishText(*enclosure, "ATTR_NAME_POWER_SUPPLY_STATUS", health.powerSupply);
    else if (enclosure->hasAttribute("ATTR_NAME_POWER_SUPPLY_STATUS"))
        health.powerSupply = enclosure->getAttributeString("ATTR_NAME_POWER_SUPPLY_STATUS");
    if (!enclosure->hasAttribute("ATTR_NAME_TEMPERATURE_STATUS"))
        publishText(*enclosure, "ATTR_NAME_TEMPERATURE_STATUS", health.temperature);
    else
        health.temperature = enclosure->getAttributeString("ATTR_NAME_TEMPERATURE_STATUS");
    // Comes after the merging above, because it needs the combined health; status is the new box's
    // own and matters when that health is OK.
    publishText(*enclosure, "ATTR_NAME_STATUS", mergedEnclosureStatus(health, status));
    // The index of the box merged last replaces the earlier one; the port boxes themselves are
    // added up by AddPortBox.
    setText(*enclosure, "ATTR_NAME_BOX_INDEX", Common::toString<std::uint8_t>(identity.boxIndex));
}

}  // namespace Operations
