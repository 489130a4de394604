/*
 * Rebuilds the controller's arrays from the configuration and status replies of its logical
 * drives. Each configured drive yields one record, and placeArray merges records that share data
 * drives. Arrays already in the tree without logical drives are then added, addresses are
 * attached, and the finished records are published. Publishing comes last because a failed command
 * must leave nothing half published, and because the transient drives can be settled only once the
 * data and spare drives of all records are known.
 */
#include "varn/operations/discovery/discover_array.h"

#include "varn/commands/controller_command.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/map.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/logical_drive.h"
#include "varn/transport/logical_device_address_map.h"

namespace Operations {

namespace {

// Byte offsets into the configuration reply, each followed by the bit masks tested at that offset;
// the word at kConfiguredField is zero for a number that holds no logical drive.
constexpr std::size_t kConfiguredField = 10;
constexpr std::size_t kConfigFlags = 26;
constexpr std::uint8_t kRoamingSpares = 0x01;
constexpr std::uint8_t kAcceleratedIO = 0x08;
constexpr std::size_t kOriginalFlags = 57;
constexpr std::uint8_t kHasOriginalConfig = 0x02;

using ConfigCommand = SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>;
using StatusCommand = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;
using OriginalCommand = SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait>;

Schema::ReplyBytes replyOf(const std::uint8_t* data, std::size_t length) { return {data, length}; }

// A queued initialisation counts like a running one, so the drive is treated the same before and
// during the work.
bool isRapidParityInitialisation(Schema::ReplyBytes status) {
    const std::string text = Schema::LogicalDrive::StatusValue(status);
    return text == "ATTR_VALUE_STATUS_RPI_IN_PROGRESS" || text == "ATTR_VALUE_STATUS_RPI_QUEUED";
}

}  // namespace

// A first byte of 12 gives 12, while 255 sends the reader to the wider field. An empty count
// compares unequal to 255 and is returned as it is, so a reply with no bytes gives no value rather
// than zero.
std::optional<std::uint16_t> configuredLogicalDrives(Schema::ReplyBytes identifyReply) {
    const std::optional<std::uint8_t> count = Schema::heldReplyByte(identifyReply, 0);
    if (count == 255) return Schema::heldReplyWord(identifyReply, 154);
    return count;
}

// A record with data drives {2,3} meeting an array with {1,2} leaves one array with {1,2,3}. With
// addOnly the array found is returned untouched and the record's contents are lost.
Common::list<ArrayInfo>::iterator placeArray(Common::list<ArrayInfo>& arrays, const ArrayInfo& info, bool addOnly) {
    for (auto it = arrays.begin(); it != arrays.end(); ++it) {
        if (!it->dataDrives.overlaps(info.dataDrives)) continue;
        if (addOnly) return it;
        it->logicalDrives.unite(info.logicalDrives);
        it->dataDrives.unite(info.dataDrives);
        it->transientDataDrives.unite(info.transientDataDrives);
        it->spareDrives.unite(info.spareDrives);
        it->activeSpareDrives.unite(info.activeSpareDrives);
        it->failedDrives.unite(info.failedDrives);
        // Mode 1 sticks: a later record with mode 0 does not reset it. The accelerated flag works
        // the other way, and one record without it clears it for the array.
        if (info.spareRebuildMode == 1) it->spareRebuildMode = 1;
        it->acceleratedIOPath = it->acceleratedIOPath && info.acceleratedIOPath;
        return it;
    }
    arrays.push_back(info);
    // The caller keeps this iterator while more records are appended, so the list type must not
    // move its elements on insertion.
    return std::prev(arrays.end());
}

// The filter passes false for the OFA check, so an activation that is only initiated does not stop
// discovery.
Common::shared_ptr<Core::Filter> DiscoverArray::pFilterImpl() {
    class DiscoverArrayFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return runFilterChain(device, FilterControllerStatusNoEncryptionLockoutCheck(), FilterOFAStatus(false),
                                  FilterControllerStatusHBAMode());
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverArrayFilter());
}

// Sends the commands, collects the records and publishes them. Returns early with the failed
// result if any command fails, before the first publish.
Core::OperationReturn DiscoverArray::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    BMICDevice& bmic = controller;
    Schema::PhysicalDriveMap allData(bmic), allSpares(bmic);

    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    publishCommandStatus(identify, &bmic, result);
    if (!result.isSuccess()) return result;
    // A reply cut before the count is a failed read, not a controller
    // without logical drives.
    const std::optional<std::uint16_t> configured =
        configuredLogicalDrives(replyOf(identify.data(), identify.receivedLength()));
    if (!configured) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    const std::uint16_t expected = *configured;

    // Both capabilities are read from attributes already on the controller, so whatever publishes
    // those must have run before this operation.
    const bool rpiSupported = controller.hasAttributeValue(
        "ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE");
    const bool ioBypassSupported =
        controller.hasAttributeValue("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE");

    Common::list<ArrayInfo> arrays;
    // Maps each logical drive number to its merged record, so that its address can be added once
    // grouping is finished.
    Common::map<unsigned short, Common::list<ArrayInfo>::iterator> arrayOf;
    std::uint16_t found = 0;
    // Numbers may have gaps: with two drives expected at 0 and 5, numbers 1 to 4 are queried too
    // and the loop stops after 5. The 32-bit counter cannot wrap at 65535 as a 16-bit one would.
    for (std::uint32_t number = 0; number < bmic.maxLogicalDrives() && found < expected && result.isSuccess();
         ++number) {
        const auto n = static_cast<std::uint16_t>(number);
        ConfigCommand config(n);
        StatusCommand status(n);
        // The status command is not sent when the configuration command failed. The break leaves
        // the failure in result, which the check after the loop returns.
        if (!publishCommandStatus(config, &bmic, result) || !publishCommandStatus(status, &bmic, result)) break;
        const Schema::ReplyBytes configReply = replyOf(config.data(), config.dataLength());
        const Schema::ReplyBytes statusReply = replyOf(status.data(), status.dataLength());
        // Left out of every array, and never rewritten: an inventory does not
        // change a logical drive's configuration.
        if (isRapidParityInitialisation(statusReply) && !rpiSupported) continue;
        if (Schema::replyWord(configReply, kConfiguredField) == 0) continue;
        // Reached only by drives that go into an array. One skipped for its parity initialisation
        // is not counted, so the loop then goes on towards the controller's limit.
        ++found;

        ArrayInfo info{Schema::LogicalDriveMap(bmic),
                       Schema::PhysicalDriveMap(Schema::ConfigDataDriveMap(bmic, configReply)),
                       Schema::PhysicalDriveMap(bmic),
                       Schema::PhysicalDriveMap(Schema::ConfigSpareDriveMap(bmic, configReply)),
                       Schema::PhysicalDriveMap(Schema::StatusActiveSpareDriveMap(bmic, statusReply)),
                       Schema::PhysicalDriveMap(Schema::StatusFailedDriveMap(bmic, statusReply)),
                       {},
                       0,
                       false};
        // Gathered over all logical drives, not per array, for the subtraction just before
        // publishing.
        allData.unite(info.dataDrives);
        allSpares.unite(info.spareDrives).unite(info.activeSpareDrives);
        // The extra command is sent only for a drive whose reply flags an original configuration;
        // otherwise the transient map stays empty.
        if (Schema::replyByte(configReply, kOriginalFlags) & kHasOriginalConfig) {
            OriginalCommand original(n);
            if (publishCommandStatus(original, &bmic, result)) {
                info.transientDataDrives =
                    Schema::PhysicalDriveMap(Schema::ConfigDataDriveMap(bmic, {original.data(), original.dataLength()}));
                // Leaves the drives the logical drive used before but not now: original {1,2,3}
                // and current {3,4} give {1,2}.
                info.transientDataDrives.subtract(info.dataDrives);
            }
        }
        const std::uint8_t flags = Schema::replyByte(configReply, kConfigFlags);
        // The flag counts only when the drive has a spare; without one the mode is 0 whatever the
        // bit says.
        info.spareRebuildMode = info.spareDrives.any() && (flags & kRoamingSpares) ? 1 : 0;
        info.acceleratedIOPath = ioBypassSupported && (flags & kAcceleratedIO) != 0;
        info.logicalDrives.set(n);
        arrayOf[n] = placeArray(arrays, info, false);
    }
    // Also catches a failed original-configuration command, whose record was still placed above
    // but must not be published.
    if (!result.isSuccess()) return result;

    // The arrays that are known without a logical drive (stale ones too).
    Core::DeletedDeviceFinder finder(controller.SharedThis());
    finder.addAttribute("ATTR_NAME_TYPE", Schema::Array::typeValue);
    Core::DeviceFinder::Devices existing;
    finder.findAll(existing, 2);
    for (const auto& device : existing) {
        auto* array = dynamic_cast<Schema::Array*>(device.get());
        // Arrays with logical drives are skipped because the loop above has just rebuilt them from
        // the controller's replies.
        if (array == nullptr || array->GetLogicalDriveMap().any() || array->IsExcluded()) continue;
        ArrayInfo info{Schema::LogicalDriveMap(bmic),
                       array->GetDataDriveMap(),
                       Schema::PhysicalDriveMap(bmic),
                       array->GetSpareDriveMap(),
                       Schema::PhysicalDriveMap(bmic),
                       Schema::PhysicalDriveMap(bmic),
                       {},
                       array->GetSpareDriveMap().any() ? array->GetSpareRebuildMode() : 0,
                       array->IsAcceleratedIOPath()};
        // Add-only, so a leftover array whose data drives now belong to a rebuilt one is dropped
        // and cannot alter the fresh record.
        placeArray(arrays, info, true);
    }

    LogicalDeviceAddressMap addresses(controller);
    for (auto& [number, array] : arrayOf) {
        auto entry = addresses.find(number);
        // Runs after merging, so each address lands on the final record. A drive missing from the
        // address map still gets an entry, with an empty address.
        array->addresses.push_back(
            Schema::LogicalDriveEntry(entry != addresses.end() ? entry->second : std::string(), number));
    }

    std::uint16_t arrayNumber = 0;
    for (ArrayInfo& info : arrays) {
        // A drive that is now data or spare in any logical drive is no longer transient: if drive
        // 2 left one array and became a spare in another, it is removed here. Doing this inside
        // the loop would miss drives seen later.
        info.transientDataDrives.subtract(allData).subtract(allSpares);
        // The number is the position in the list, so arrays with logical drives come before the
        // leftovers, and a number can change between discoveries.
        publish(controller, Common::shared_ptr<Core::Device>(new Schema::Array(
                                arrayNumber++, info.logicalDrives, info.dataDrives, info.transientDataDrives,
                                info.spareDrives, info.activeSpareDrives, info.failedDrives, info.addresses,
                                info.spareRebuildMode, info.acceleratedIOPath)));
    }
    return result;
}

}  // namespace Operations
