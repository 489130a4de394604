/*
 * Turns the device the operation is called on into a set of physical drive numbers, then edits the
 * controller's maintenance record so that those drives blink or stop. Each device visit builds its
 * set in its own way and hands it to blink, which checks the interval, reads the record, has
 * editMaintenanceRecord change a copy and sends that copy back. The read must come first, because
 * the whole record is written and the edit depends on the duration and entries already in it. The
 * filter applies the controller mode and port rules on its own walk through the device tree.
 */
#include "varn/operations/settings/write_device_blink.h"

#include <algorithm>
#include <vector>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

const char* const kInterval = "ATTR_NAME_BLINK_INTERVAL";
const char* const kConcatenate = "ATTR_NAME_CONCATENATE";
const char* const kConcatenateTrue = "ATTR_VALUE_CONCATENATE_TRUE";
const char* const kConcatenateFalse = "ATTR_VALUE_CONCATENATE_FALSE";
const char* const kPortDevice = "ASSOCIATION_PORT_DEVICE";
const char* const kPortMode = "ATTR_NAME_PORT_MODE";
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";

// Upper limit in seconds. At this interval the edit computes 10 × 86400 + 1 = 864001, the one
// accepted interval whose duration lands above kLongDuration.
constexpr std::uint32_t kMaxInterval = 86400;
// A record whose duration is above this keeps blinking its other drives
// when one drive is stopped.
constexpr std::uint32_t kLongDuration = 864000;

// Record layout.
constexpr std::size_t kDuration = 0;
constexpr std::size_t kDurationHigh = 4;
// Fixed place of the per-drive entries, one byte for each drive number. The 256 bytes from 8 end
// at 263, just before the offset field at 264, so clearing the area leaves that field intact.
constexpr std::size_t kLegacyEntries = 8;
constexpr std::size_t kLegacyEntriesLength = 256;
constexpr std::size_t kEntriesOffsetField = 264;
constexpr std::uint16_t kLegacyDriveLimit = 128;

// Writes the lowest byte first whatever the host's order. A field that would not fit whole is left
// unwritten, so a short record is not overrun.
void putLe32(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value) {
    if (offset + 4 > record.size()) return;
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The part of the record from offset, at most length bytes, inside it.
std::span<std::uint8_t> area(std::span<std::uint8_t> record, std::size_t offset, std::size_t length) {
    // Testing the offset first keeps the subtraction below from wrapping round. An offset at or
    // past the end gives an empty span, which can be copied or filled without a special case.
    if (offset >= record.size()) return {};
    return record.subspan(offset, std::min(length, record.size() - offset));
}

// Leading blanks, one optional sign, then digits up to the first non-digit;
// none give 0. False for a value outside 0 to 86400.
bool readInterval(const std::string& text, std::uint32_t& interval) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // The limit is tested after each digit, so value cannot pass 864009 or overflow, however
        // long the text is. "864000" is refused at its last digit, while "90s" stops at the s and
        // gives 90.
        if (value > kMaxInterval) return false;
    }
    // "-0" passes as 0 and "-5" is refused. The output is written only on success.
    if (negative && value != 0) return false;
    interval = static_cast<std::uint32_t>(value);
    return true;
}

bool hasLedSupportInHbaMode(Core::Device& controller) {
    return controller.hasAttributeValue("ATTR_NAME_HBA_MODE_LED_SUPPORT", "ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE");
}

// The device hangs on a port in HBA mode.
bool onHbaPort(Core::Device& device) {
    Common::shared_ptr<Core::DeviceAssociation> ports = device.GetAssociation(kPortDevice);
    // A device without a port association counts as not being on an HBA port. The filter therefore
    // tests for the association itself before it relies on this answer.
    if (ports.get() == nullptr) return false;
    for (auto port = ports->devicesBegin(); port != ports->devicesEnd(); ++port)
        if ((*port)->hasAttributeValue(kPortMode, "ATTR_VALUE_PORT_MODE_HBA")) return true;
    return false;
}

Core::DeviceFinder::Devices findAllOfType(const Common::shared_ptr<Core::Device>& start, const char* type) {
    Core::DeviceFinder finder(start);
    finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue(type));
    Core::DeviceFinder::Devices found;
    finder.findAll(found, Core::DeviceFinder::Subtree);
    return found;
}

// Takes out of the set the drives on HBA-mode ports that the owning
// controller cannot light there.
void excludeHbaPortDrives(Core::Device& device, Schema::DriveMap& drives) {
    // The set stays as it was when there is no owning controller, no mixed-mode support, or LED
    // support in HBA mode.
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(device.SharedThis());
    if (controller.get() == nullptr || !controller->isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) return;
    if (hasLedSupportInHbaMode(*controller)) return;
    for (const auto& drive : findAllOfType(controller, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        // The device number is read as text here, so it is compared with the decimal text of each
        // number in the set. The port is looked up only after a match.
        const std::string number = drive->getAttributeString("ATTR_NAME_DEVICE_NUMBER");
        for (std::int64_t n = drives.firstSet(); n >= 0; n = drives.nextSet(n))
            if (number == std::to_string(n) && onHbaPort(*drive)) drives.reset(static_cast<std::uint64_t>(n));
    }
}

// Set Maintenance with the whole edited record, however long the
// controller made it.
class SetMaintenanceRecord : public SetControllerCommand<SetMaintenanceTrait> {
public:
    // The buffer takes its size from the record, so as many bytes are written back as were read.
    explicit SetMaintenanceRecord(std::span<const std::uint8_t> record)
        : SetControllerCommand<SetMaintenanceTrait>(recordBuffer(record.size(), record), 0, 0, 0) {}
};

}  // namespace

// Works on a copy of the entries and puts it back at the end. For example, with 64 possible
// drives, interval 30 and no concatenation, the duration becomes 301, the 64 entries copied from
// offset 8 are zeroed, the chosen ones get bit 0, and the result is stored at offset 8 and, if the
// field at 264 is not 0, at that offset too.
bool editMaintenanceRecord(std::span<std::uint8_t> record, std::uint16_t maxPhysicalDrives,
                           const Schema::DriveMap& drives, std::uint32_t interval, bool concatenate) {
    const bool legacy = maxPhysicalDrives <= kLegacyDriveLimit;
    const std::uint16_t entriesOffset = Schema::replyWord(record, kEntriesOffsetField);
    // A controller past 128 drives must say where its entries lie, and the
    // entries must not overlap the fields this edit writes.
    if (!legacy && (entriesOffset < kLegacyEntries || entriesOffset >= record.size())) return false;
    const std::size_t primary = legacy ? kLegacyEntries : entriesOffset;
    // One byte for each possible drive, cut short where the record ends, so entries.size() is the
    // real limit for the drive numbers below.
    std::span<std::uint8_t> source = area(record, primary, maxPhysicalDrives);
    std::vector<std::uint8_t> entries(source.begin(), source.end());

    const std::uint32_t duration = 10 * interval + 1;
    // Interval 0 gives duration 1. With concatenation, or when the record's duration is above
    // 864000, only the bits of the given drives are cleared and the duration stays, so the others
    // go on blinking. Otherwise interval 0 takes the same path as any other and writes the
    // duration 1.
    const bool stopOnly = duration == 1 && (concatenate || Schema::replyDword(record, kDuration) > kLongDuration);
    if (!stopOnly) {
        putLe32(record, kDuration, duration);
        putLe32(record, kDurationHigh, 0);
        // Replacing zeroes whole entries, not just bit 0. Concatenation keeps them, so drives
        // marked earlier stay marked.
        if (!concatenate) std::fill(entries.begin(), entries.end(), 0);
    }
    for (std::int64_t n = drives.firstSet(); n >= 0; n = drives.nextSet(n)) {
        if (static_cast<std::uint64_t>(n) >= entries.size()) continue;
        // Only bit 0 changes and the other seven keep their value: 0x03 becomes 0x02 on a stop,
        // and 0x02 becomes 0x03 when the drive is marked.
        if (stopOnly)
            entries[n] &= 0xFE;
        else
            entries[n] |= 0x01;
    }

    auto store = [&](std::size_t offset) {
        std::span<std::uint8_t> target = area(record, offset, entries.size());
        std::copy_n(entries.begin(), target.size(), target.begin());
    };
    auto clear = [&](std::size_t offset, std::size_t length) {
        std::span<std::uint8_t> target = area(record, offset, length);
        std::fill(target.begin(), target.end(), 0);
    };
    // Clearing must come before storing, since the two areas can overlap and a later clear would
    // wipe the new entries. Past 128 drives the fixed area is emptied and only the place named by
    // the record is filled.
    if (!legacy)
        clear(kLegacyEntries, kLegacyEntriesLength);
    else if (entriesOffset != 0)
        clear(entriesOffset, maxPhysicalDrives);
    // Up to 128 drives, a non-zero offset means both places get the same entries. A larger
    // controller cannot reach the else branch, because offset 0 was refused at the top.
    if (entriesOffset != 0) {
        store(entriesOffset);
        if (legacy) store(kLegacyEntries);
    } else {
        store(kLegacyEntries);
    }
    return true;
}

// Common end of the device visits. An absent interval stays 0, and an invalid one is answered
// before any command is sent.
Core::OperationReturn WriteDeviceBlink::blink(BMICDevice& bmic, const Schema::DriveMap& drives) {
    Core::OperationReturn result;
    std::uint32_t interval = 0;
    if (hasArgument(kInterval) && !readInterval(getArgument(kInterval), interval)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, kInterval, &result);
        return result;
    }
    const bool concatenate = hasArgument(kConcatenate) && getArgument(kConcatenate) == kConcatenateTrue;

    SenseControllerCommand<SenseMaintenanceTrait> sense;
    // The edit builds on what the controller holds now, so the read passes by the command cache;
    // an old reply would put outdated entries back. The reply is not stored either, as the write
    // below makes it stale.
    sense.setSkipCacheLookup(true);
    sense.setSkipCacheUpdate(true);
    // Without a successful read there is no record to edit, so nothing is written.
    if (!publishCommandStatus(sense, &bmic, result) || !result.isSuccess()) return result;

    std::vector<std::uint8_t> record(sense.data(), sense.data() + sense.dataLength());
    if (!editMaintenanceRecord(record, bmic.maxPhysicalDrives(), drives, interval, concatenate))
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");

    SetMaintenanceRecord set(record);
    set.setSkipCacheLookup(true);
    publishCommandStatus(set, &bmic, result);
    return result;
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::ArrayController& controller) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(controller));
    const bool exclude = !hasLedSupportInHbaMode(controller) && controller.isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED");
    for (const auto& device : findAllOfType(controller.SharedThis(), "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
        // The set is filled drive by drive here, so drives on HBA ports are skipped under the same
        // conditions that excludeHbaPortDrives applies to a finished set.
        if (drive == nullptr || (exclude && onHbaPort(*drive))) continue;
        drives.set(drive->GetDeviceNumber());
    }
    // For these three families entry 0 is marked too. This comes after the exclusion and does not
    // depend on a drive numbered 0 having been found.
    const std::string family = controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    if (family == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS" || family == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_YORVITH" ||
        family == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VESHTAL")
        drives.set(0);
    return blink(controller, drives);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::Array& array) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(array));
    // Spares are included whatever the RAID level, unlike in the logical drive's visit.
    drives.unite(array.GetDataDriveMap()).unite(array.GetSpareDriveMap());
    return blink(array, drives);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::LogicalDrive& logicalDrive) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(logicalDrive));
    // Climbs to the nearest Array, however many levels lie between, and stops there. Without one
    // the set stays empty.
    for (auto up = logicalDrive.GetParent(); up.get() != nullptr; up = up->GetParent()) {
        auto* array = dynamic_cast<Schema::Array*>(up.get());
        if (array == nullptr) continue;
        drives.unite(array->GetDataDriveMap());
        // A logical drive without the RAID attribute is treated like RAID 0 here: its array's
        // spares are left out.
        if (logicalDrive.hasAttribute("ATTR_NAME_RAID") &&
            logicalDrive.getAttributeString("ATTR_NAME_RAID") != "ATTR_VALUE_RAID_0")
            drives.unite(array->GetSpareDriveMap());
        break;
    }
    return blink(logicalDrive, drives);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::DriveCage& cage) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(cage));
    drives.unite(cage.GetPhysicalDriveMap());
    excludeHbaPortDrives(cage, drives);
    return blink(cage, drives);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::StorageEnclosure& enclosure) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(enclosure));
    for (const auto& device : findAllOfType(enclosure.SharedThis(), "ATTR_VALUE_TYPE_DRIVE_CAGE"))
        if (auto* cage = dynamic_cast<Schema::DriveCage*>(device.get())) drives.unite(cage->GetPhysicalDriveMap());
    // Runs once on the united set, after all cages have added their drives.
    excludeHbaPortDrives(enclosure, drives);
    return blink(enclosure, drives);
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::PhysicalDrive& drive) {
    Schema::PhysicalDriveMap drives(static_cast<BMICDevice&>(drive));
    drives.set(drive.GetDeviceNumber());
    excludeHbaPortDrives(drive, drives);
    return blink(drive, drives);
}

Common::shared_ptr<Core::Capability> WriteDeviceBlink::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto interval = argumentClass(kInterval, "ATTR_VALUE_INSTANCE_TYPE_TIME", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    // Uses the same constant as readInterval, so the published range and the enforced one change
    // together.
    setMaximumValue(*interval, std::to_string(kMaxInterval));
    setMinimumValue(*interval, "0");
    // The first flag marks the default. The defaults, 0 here and no concatenation below, match
    // what blink does when the arguments are absent.
    interval->add(argumentInstance("0", true, false));
    root->add(interval);
    auto concatenate = argumentClass(kConcatenate, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    concatenate->add(argumentInstance(kConcatenateFalse, true, false));
    concatenate->add(argumentInstance(kConcatenateTrue, false, false));
    root->add(concatenate);
    return root;
}

Common::shared_ptr<Core::Filter> WriteDeviceBlink::pFilterImpl() {
    class WriteDeviceBlinkFilter : public Core::Filter {
    public:
        // Tests go from the controller to the device and the first refusal is returned, so their
        // order decides which reason the caller sees.
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Core::DeviceFinder finder(device);
            finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
            Common::shared_ptr<Core::Device> controller = finder.find(Core::DeviceFinder::TowardRoot);
            if (controller.get() == nullptr) {
                verdict.setUnavailableReason(kNotApplicable);
                verdict.setUnavailableComment("Parent controller not found - probably an HBA.");
                return verdict;
            }
            verdict = FilterOFAStatus(false).check(controller);
            // LED support in HBA mode makes the adapter, mode and port tests below irrelevant.
            if (!verdict.available || hasLedSupportInHbaMode(*controller)) return verdict;

            const std::string adapterType = controller->getAttributeString("ATTR_NAME_ADAPTER_TYPE");
            if (adapterType != "ATTR_VALUE_ADAPTER_TYPE_VOREL" && adapterType != "ATTR_VALUE_ADAPTER_TYPE_PELLOR") {
                verdict.setUnavailableReason(kNotApplicable);
                verdict.setUnavailableComment(
                    "Top level device must be a Quorin/HBA controller or support HBA mode blinking.");
                return verdict;
            }
            if (controller->hasAttributeValue("ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE");
                verdict.setUnavailableComment("Cannot blink LEDs in HBA mode");
                return verdict;
            }
            if (controller->hasAttributeValue("ATTR_NAME_PENDING_CONTROLLER_MODE",
                                              "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE");
                verdict.setUnavailableComment(
                    "Cannot blink LEDs if the controller is scheduled to be in HBA mode after the next reboot");
                return verdict;
            }
            // Without mixed mode the ports need no look, and the verdict of the status check
            // stands.
            if (!controller->isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) return verdict;
            bool anyRaidPort = false;
            // One port in either of these modes is enough to go on.
            for (const auto& port : findAllOfType(controller, "ATTR_VALUE_TYPE_PORT"))
                if (port->hasAttributeValue(kPortMode, "ATTR_VALUE_PORT_MODE_VOREL") ||
                    port->hasAttributeValue(kPortMode, "ATTR_VALUE_PORT_MODE_MIXED"))
                    anyRaidPort = true;
            if (!anyRaidPort) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE");
                verdict.setUnavailableComment("Cannot blink LEDs if all ports are in HBA mode");
                return verdict;
            }
            // Only these three types are judged by their own port. Others, such as arrays and
            // logical drives, are accepted at this point.
            const std::string type = device->getAttributeString(Core::ATTR_NAME_TYPE);
            if (type != "ATTR_VALUE_TYPE_PHYSICAL_DRIVE" && type != "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE" &&
                type != "ATTR_VALUE_TYPE_DRIVE_CAGE")
                return verdict;
            // Tested before onHbaPort, which would answer false for a missing association and so
            // let a device of unknown port mode through.
            if (!device->HasAssociation(kPortDevice)) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE");
                verdict.setUnavailableComment("Cannot determine mode for associated port.");
            } else if (onHbaPort(*device)) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE");
                verdict.setUnavailableComment("Device is connected to HBA mode port");
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteDeviceBlinkFilter());
}

}  // namespace Operations
