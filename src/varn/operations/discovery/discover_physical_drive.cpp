/*
 * Turns the controller's replies into drive bitmaps, combines them by union and subtraction, and
 * publishes one child per drive that belongs to the visited controller or cage. Both visits end in
 * discover, which reads the controller's identify reply, then the location of the drives, the
 * arrays already in the tree and the logical drives, and only then walks the drive numbers. That
 * order is needed because the unassigned and transient sets are what remains after the other maps
 * are subtracted. A failed identify or logical drive read ends the run with notes about unread
 * devices, while a drive whose own identify fails is noted and still published. A last pass adds
 * disks that the maps do not cover.
 */
#include "varn/operations/discovery/discover_physical_drive.h"

#include <string>

#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_address.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/array.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

// The constants used with replyByte and replyWord are byte positions, each valid for one reply
// only: this one belongs to the identify controller reply, kBusMarks to the bus parameters,
// kConfiguredField and kOriginalFlags to a logical drive configuration, and kLunCount to a drive's
// identify reply.
constexpr std::size_t kBusCount = 160;
constexpr std::uint32_t kMaxBuses = 16;
constexpr std::size_t kBusMarks[] = {36, 266, 267};
constexpr std::size_t kConfiguredField = 10;
constexpr std::size_t kOriginalFlags = 57;
constexpr std::uint8_t kHasOriginalConfig = 0x02;
constexpr std::size_t kLunCount = 1763;
constexpr std::size_t kIdentifyPresent = 2;
constexpr std::size_t kInquiryDeviceType = 280;
constexpr std::uint8_t kDirectAccess = 0x00;
constexpr std::uint8_t kHostManagedZoned = 0x14;
constexpr std::uint8_t kPhysicalDriveKind = 0;
constexpr std::uint8_t kTapeDriveKind = 1;

using Schema::PhysicalDrive;
using Schema::PhysicalDriveMap;

Schema::ReplyBytes replyOf(const std::uint8_t* data, std::size_t length) { return {data, length}; }

// The controller's drive maps, gathered before the drives are walked.
struct DriveMaps {
    explicit DriveMaps(BMICDevice& bmic)
        : location(bmic), logicalData(bmic), logicalSpare(bmic), activeSpare(bmic), transient(bmic),
          arrayData(bmic), arraySpare(bmic), unassigned(bmic), outside(bmic) {}
    // The first map says where drives sit and the others say what they are used for. A drive may
    // be set in several maps at first; the subtractions in discover take the overlaps out of
    // transient, unassigned and outside before roles are chosen.
    PhysicalDriveMap location, logicalData, logicalSpare, activeSpare, transient, arrayData, arraySpare,
        unassigned, outside;
};

// The location map has opposite senses for the two parents. For a cage it holds the drives to
// keep, for a controller the drives that cages hold and that must be left out. With drive 5 set, a
// cage gets true == true and keeps it, while a controller gets true == false and skips it.
bool isMember(const Schema::DriveMap& location, bool underCage, std::uint64_t drive) {
    return location.test(drive) == underCage;
}

void publishText(Core::Device& device, const char* name, const char* value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// The special-inquiry pass: the disks the controller lists outside its drive
// maps (kind key 1), published as unsupported for RAID.
void discoverUnsupportedDisks(Core::DevicePublisher& publisher, Core::Device& parent, BMICDevice& bmic, Schema::ArrayController& controller,
                              const Schema::DriveMap& location, bool underCage) {
    Core::SysMod::PhysicalDeviceMap devices(controller);
    for (auto it = devices.begin(kTapeDriveKind); it != devices.end(kTapeDriveKind); ++it) {
        const std::string address = *it;
        Interface::SysMod::DeviceAddressFields fields;
        Interface::SysMod::SplitDeviceAddress(address, fields);
        // The drive number exists here only as text in the split address, so it is converted
        // before it can be tested against the map or put into a command.
        const std::uint16_t drive = Common::toUInt16(fields[Interface::SysMod::FieldDeviceNumber]);
        if (!isMember(location, underCage, drive)) continue;
        SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0> inquiry(drive);
        if (!inquiry.execute(bmic)) continue;
        // The mask drops the top bit before the comparison, so 0x80 counts as 0x00 and 0x94 as
        // 0x14; any other type is passed over.
        const std::uint8_t type = Schema::replyByte(replyOf(inquiry.data(), inquiry.dataLength()), kInquiryDeviceType) & 0x7F;
        if (type != kDirectAccess && type != kHostManagedZoned) continue;
        Common::copy_ptr<std::uint8_t> identify;
        // The returned status is not looked at. The word at kIdentifyPresent in the reply decides,
        // and zero there leaves the disk unpublished.
        identifyPhysicalDrive(Core::OperationReturn(), controller.SharedThis(), &bmic, drive, identify, 0);
        if (Schema::replyWord(Schema::replyBytes(identify), kIdentifyPresent) == 0) continue;
        publisher.publish(parent, Common::shared_ptr<Core::Device>(new PhysicalDrive(
                                                     address, drive, PhysicalDrive::DriveTypeUnsupportedForRAID, 0)));
    }
}

}  // namespace

// The decision is left wholly to FilterOFAStatus; the local class only adapts it to the Filter
// interface.
Common::shared_ptr<Core::Filter> DiscoverPhysicalDrive::pFilterImpl() {
    class DiscoverPhysicalDriveFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPhysicalDriveFilter());
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::ArrayController& controller) {
    // The controller is parent, command channel and owner at once. The null map is what makes
    // discover build the location map from the marked buses and exclude those drives.
    return discover(controller, controller, controller, nullptr);
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::DriveCage& cage) {
    // GetParent is called only when a parent exists. An empty owner gives a null pointer from the
    // cast, so a cage without a parent and one without a controller above it share the failure
    // return. The owner must stay in scope until discover returns, because the controller is
    // passed on as a plain reference.
    Common::shared_ptr<Core::Device> owner =
        cage.HasParent() ? findOwningArrayController(cage.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    if (controller == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    return discover(cage, cage, *controller, &cage.GetPhysicalDriveMap());
}

Core::OperationReturn DiscoverPhysicalDrive::discover(Core::Device& parent, BMICDevice& bmic,
                                                      Schema::ArrayController& controller,
                                                      const Schema::DriveMap* cageMap) {
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    const bool underCage = cageMap != nullptr;
    // A reply cut before the fields read here is a failed read, not a
    // controller without drives: it is sent once more. A drive map past the
    // full length the reply reports is absent: the controller lists no
    // drive there.
    const auto whole = [&](const Common::ReplyExtent& reply) {
        const Schema::ReplyBytes bytes = reply.bytes();
        // The last condition also guards later code: the logical drive loop dereferences the
        // expected count without a test, which is valid only because a reply without that count
        // never gets past this check.
        return reply.holds(kBusCount, 1) &&
               Schema::IdentifyPresentDriveMap(bmic, bytes).fieldIn(reply) != Common::ReplyField::Cut &&
               Schema::IdentifySecondDriveMap(bmic, bytes).fieldIn(reply) != Common::ReplyField::Cut &&
               configuredLogicalDrives(bytes).has_value();
    };
    bool answered = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The result is cleared for each attempt, so a failure status from the first does not
        // survive a successful second one. Both a failed command and a cut reply lead to the
        // second attempt.
        result = Core::OperationReturn();
        answered = publishCommandStatus(identify, &bmic, result);
        if (answered && whole(identify.reply())) break;
    }
    // Without an answer the maps and the count below are built over empty bytes. The failure
    // branch returns before anything relies on them.
    const Schema::ReplyBytes identifyReply = answered ? identify.reply().bytes() : Schema::ReplyBytes();
    const Schema::IdentifyPresentDriveMap present(bmic, identifyReply);
    const Schema::IdentifySecondDriveMap second(bmic, identifyReply);
    const std::optional<std::uint16_t> expected = configuredLogicalDrives(identifyReply);
    // The drives are not reached then: each of a cage is named as unread,
    // and a controller that cannot tell its drives is named itself.
    if (!answered || !whole(identify.reply())) {
        const std::optional<Common::FailedRequest> failed =
            identifyControllerFailure(answered, identify.receivedLength());
        // A cut reply comes from a command that succeeded, so the failure has to be set by hand.
        // When the command itself failed, the result already carries its status.
        if (answered) result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        // The underCage test comes first in the condition because cageMap is null for a controller
        // and must not be dereferenced.
        for (std::uint64_t b = 0; underCage && b < cageMap->entryCount(); ++b)
            if (cageMap->test(b))
                replaceUnreadDevice(controller, unreadDriveKey(static_cast<std::uint16_t>(b)),
                                    unreadDriveKey(static_cast<std::uint16_t>(b)) +
                                        ": its cage could not be read: " + identifyControllerFailureText(answered),
                                    failed);
        // Out of a cage, the drives the controller lists are named by their
        // numbers; without its list nothing behind it is known.
        const std::string why = "its drives could not be listed: " + identifyControllerFailureText(answered);
        if (!underCage && Core::SysMod::PhysicalDeviceMap(controller).readAgainIfUnread())
            noteListedDevicesUnread(controller, controller.scsiAddress(), why, kEveryKind, true, &failed);
        else if (!underCage)
            noteUnreadDevice(controller, "Controller: " + why, failed);
        return result;
    }
    DriveMaps maps(bmic);

    // Where the parent's drives are: the cage's own map, or the drives of the
    // marked buses, which their cages hold.
    if (underCage) {
        maps.location = PhysicalDriveMap(*cageMap);
    } else {
        std::uint32_t counted = 0;
        // Only marked buses count toward the number the identify reply gives; failed or unmarked
        // ones are passed over, and kMaxBuses bounds the search. With a count of 2 and marked
        // buses 0 and 3, buses 0 to 3 are asked and bus 4 is not.
        for (std::uint32_t bus = 0; counted < Schema::replyByte(identifyReply, kBusCount) && bus < kMaxBuses; ++bus) {
            SenseControllerCommand<SenseBusParametersTrait> busParameters(bus, 0, 0);
            if (!busParameters.execute(bmic)) continue;
            const Schema::ReplyBytes reply = replyOf(busParameters.data(), busParameters.dataLength());
            bool marked = false;
            // One nonzero byte among the three positions is enough to mark the bus.
            for (std::size_t at : kBusMarks) marked = marked || Schema::replyByte(reply, at) != 0;
            if (!marked) continue;
            maps.location.unite(Schema::BoxDriveMap(bmic, reply));
            ++counted;
        }
    }

    // The drives of the arrays without logical drives.
    Core::DeviceFinder finder(controller.SharedThis());
    finder.addAttribute("ATTR_NAME_TYPE", Schema::Array::typeValue);
    Core::DeviceFinder::Devices arrays;
    finder.findAll(arrays, 2);
    for (const auto& device : arrays) {
        auto* array = dynamic_cast<Schema::Array*>(device.get());
        // Arrays with logical drives must stay out of these maps. Their drives come from the
        // configurations read below, and a bit in arrayData or arraySpare would give them a role
        // that says there is no logical drive.
        if (array == nullptr || array->GetLogicalDriveMap().any() || array->IsExcluded()) continue;
        maps.arrayData.unite(array->GetDataDriveMap());
        maps.arraySpare.unite(array->GetSpareDriveMap());
    }

    // The drives of the logical drives.
    std::uint16_t found = 0;
    const char* failedRead = "";  // the read that left the maps unread
    // The loop ends as soon as the expected number of configured drives was found, so gaps in the
    // numbering cost reads but high unused numbers do not. With 2 expected at numbers 0 and 3,
    // numbers 0 to 3 are read and 4 is not.
    for (std::uint32_t number = 0; result.isSuccess() && number < bmic.maxLogicalDrives() && found < *expected;
         ++number) {
        const auto n = static_cast<std::uint16_t>(number);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(n);
        SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(n);
        // Each read that fails is sent once more before the maps are given up.
        if (!publishReadStatus(config, &bmic, result)) {
            failedRead = "SENSE LOGICAL DRIVE CONFIGURATION";
            break;
        }
        if (!publishReadStatus(status, &bmic, result)) {
            failedRead = "SENSE LOGICAL DRIVE STATUS";
            break;
        }
        const Schema::ReplyBytes configReply = replyOf(config.data(), config.dataLength());
        // A zero word means that nothing is configured under this number. It is skipped without
        // raising found, otherwise the loop could stop before the last configured drive.
        if (Schema::replyWord(configReply, kConfiguredField) == 0) continue;
        maps.logicalData.unite(Schema::ConfigDataDriveMap(bmic, configReply));
        maps.logicalSpare.unite(Schema::ConfigSpareDriveMap(bmic, configReply));
        maps.activeSpare.unite(Schema::StatusActiveSpareDriveMap(bmic, {status.data(), status.dataLength()}));
        // The original configuration is read only when the flag says there is one. Its data drives
        // are collected whole here; those still in use are subtracted after the loop.
        if (Schema::replyByte(configReply, kOriginalFlags) & kHasOriginalConfig) {
            SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> original(n);
            if (!publishReadStatus(original, &bmic, result)) {
                failedRead = "SENSE ORIGINAL LOGICAL DRIVE CONFIGURATION";
                break;
            }
            const Schema::ReplyBytes originalReply = replyOf(original.data(), original.dataLength());
            // The original reply has its own configured word, and with zero there its map is not
            // merged.
            if (Schema::replyWord(originalReply, kConfiguredField) != 0)
                maps.transient.unite(Schema::ConfigDataDriveMap(bmic, originalReply));
        }
        ++found;
    }
    // Without the logical drives' maps the drives are not walked: each the
    // parent holds is named as unread.
    if (!result.isSuccess()) {
        for (std::uint64_t b = 0; b < present.entryCount(); ++b) {
            // For a cage every drive of its map is named, present or not. For a controller a clear
            // location bit alone would match numbers without a drive, so the present map is asked
            // as well.
            if (!isMember(maps.location, underCage, b) || !(underCage || present.test(b))) continue;
            const std::string key = unreadDriveKey(static_cast<std::uint16_t>(b));
            replaceUnreadDevice(controller, key,
                                key + ": the controller's logical drive configuration could not be read" +
                                    (*failedRead ? std::string(" (") + failedRead + " failed)" : std::string()));
        }
        return result;
    }

    // What is present and claimed by nobody remains. With present {0,1,2,3,4,5}, second {5},
    // logical data {0,1} and a logical spare {2}, the result is {3,4}.
    maps.unassigned = PhysicalDriveMap(present);
    maps.unassigned.subtract(second)
        .subtract(maps.logicalData)
        .subtract(maps.arrayData)
        .subtract(maps.logicalSpare)
        .subtract(maps.arraySpare);
    // Only drives that appear in an original configuration and have no current use stay transient.
    // An original layout on {1,2} and a current one on {2,3} leave {1}. This must follow the loop,
    // since a later logical drive may still claim a drive.
    maps.transient.subtract(maps.logicalData)
        .subtract(maps.arrayData)
        .subtract(maps.logicalSpare)
        .subtract(maps.arraySpare)
        .subtract(maps.activeSpare);
    // These are located drives that the present map lacks. They matter only for a cage: for a
    // controller, isMember rejects every drive of the location map.
    maps.outside = PhysicalDriveMap(maps.location);
    maps.outside.subtract(present);

    const bool hbaEnabled = controller.hasAttributeValue("ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    // The controller mode attribute wins when it exists, and the older-style enabled flag is used
    // only in its absence. The pending mode below falls back to the same flag in the same way.
    const bool hbaMode = controller.hasAttribute("ATTR_NAME_CONTROLLER_MODE")
                             ? controller.hasAttributeValue("ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA")
                             : hbaEnabled;
    const bool hbaPending =
        controller.hasAttribute("ATTR_NAME_PENDING_CONTROLLER_MODE")
            ? controller.hasAttributeValue("ATTR_NAME_PENDING_CONTROLLER_MODE", "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA")
            : hbaEnabled;

    Core::SysMod::PhysicalDeviceMap devices(controller);
    // The device list is settled before the walk, because each address lookup and each listRead
    // test in the loop depends on it.
    devices.readAgainIfUnread();
    const std::uint64_t drives = maps.logicalData.entryCount();
    for (std::uint64_t b = 0; b < drives; ++b) {
        const bool data = maps.logicalData.test(b) || maps.arrayData.test(b) || maps.transient.test(b);
        const bool spare = maps.logicalSpare.test(b) || maps.arraySpare.test(b);
        const bool free = maps.unassigned.test(b) || maps.outside.test(b);
        // A drive needs both a use, or being free, and the right place; all other numbers are
        // skipped before any command is sent to them.
        if (!(data || spare || free) || !isMember(maps.location, underCage, b)) continue;
        const auto drive = static_cast<std::uint16_t>(b);

        Common::copy_ptr<std::uint8_t> identifyDrive;
        const Core::OperationReturn identified =
            identifyPhysicalDriveWhole(controller.SharedThis(), &bmic, drive, identifyDrive, 0);
        // The entry is set for either outcome, with an empty text on success. A failed identify
        // does not stop the loop, so the drive is still published with the role its maps give.
        replaceUnreadDevice(controller, unreadDriveKey(drive),
                            identified.isSuccess() ? std::string()
                                                   : unreadDriveKey(drive) + ": " + identifyFailureText(identified));
        const std::uint8_t luns = Schema::replyByte(Schema::replyBytes(identifyDrive), kLunCount);
        // A drive reporting 0 or 1 LUNs keeps its plain number. With 2 or more, this child stands
        // for LUN 0 and needs a LUN device number, as the further units below do.
        const std::uint32_t deviceNumber = luns >= 2 ? PhysicalDrive::MakeLunDeviceNumber(drive, 0) : drive;

        std::string address;
        devices.parseAddresses(address, drive);
        if (address.empty()) devices.collect(address, controller, drive, kPhysicalDriveKind);
        // Without the controller's list the drive's own address is not known
        // (the one built from its number reaches no drive): it is unread.
        const std::string addressKey = unreadDriveKey(drive) + ", its address";
        // The address has a key of its own, so this entry does not take the place of the identify
        // entry set for the same drive above.
        replaceUnreadDevice(controller, addressKey,
                            devices.listRead() ? std::string()
                                               : addressKey + ": " + kUnreadForDeviceList,
                            devices.listFailedRequest());

        std::int32_t role;
        // The order of the tests settles overlaps: data goes before spare, and spare before free.
        // A transient drive always ends as DriveTypeData here, because the array data was
        // subtracted from its map. Among free drives the current HBA mode goes before the pending
        // one.
        if (data)
            role = maps.arrayData.test(b) ? PhysicalDrive::DriveTypeDataNoLogical : PhysicalDrive::DriveTypeData;
        else if (spare)
            role = maps.arraySpare.test(b) ? PhysicalDrive::DriveTypeSpareNoLogical : PhysicalDrive::DriveTypeSpare;
        else
            role = hbaMode      ? PhysicalDrive::DriveTypeHBAMode
                   : hbaPending ? PhysicalDrive::DriveTypeHBAModePending
                                : PhysicalDrive::DriveTypeUnassigned;
        Common::shared_ptr<Core::Device> child(new PhysicalDrive(address, deviceNumber, role, 0));
        if (data && maps.transient.test(b))
            publishText(*child, "ATTR_NAME_TRANSIENT_DATA_DRIVE", "ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE");
        // Each spare gets an explicit true or false, while data drives get neither, even if their
        // active spare bit is set.
        if (!data && spare)
            publishText(*child, "ATTR_NAME_IS_ACTIVE_SPARE",
                        maps.activeSpare.test(b) ? "ATTR_VALUE_IS_ACTIVE_SPARE_TRUE" : "ATTR_VALUE_IS_ACTIVE_SPARE_FALSE");
        publish(parent, child);

        // LUN 0 is the child published above, so the count starts at 1: with luns at 3, units 1
        // and 2 follow. The strict bound also keeps the 8-bit counter from wrapping at a count of
        // 255.
        for (std::uint8_t lun = 1; luns >= 2 && lun < luns; ++lun) {
            Common::shared_ptr<Core::Device> unit(new PhysicalDrive(
                address, PhysicalDrive::MakeLunDeviceNumber(drive, lun), PhysicalDrive::DriveTypeUnsupportedForRAID, lun));
            publish(parent, unit);
            publishAttribute(unit.get(), Core::Attribute("ATTR_NAME_LUN_NUMBER", Common::toString<std::uint8_t>(lun)),
                             false);
            Common::copy_ptr<std::uint8_t> ignored;
            identifyPhysicalDrive(Core::OperationReturn(), controller.SharedThis(), &bmic, drive, ignored, lun);
        }
    }

    discoverUnsupportedDisks(*this, parent, bmic, controller, maps.location, underCage);
    // Failures of single drives are not in this result; they are found only in the unread entries
    // on the controller.
    return result;
}

}  // namespace Operations
