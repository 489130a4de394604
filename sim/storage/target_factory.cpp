/*
 * Turns a scenario entry's kind text into the models of one device. A constant table pairs each
 * kind with its maker; makeTarget runs the maker whose name matches, and targetKinds lists the
 * names from the same table. The RAID controller's maker is written out here: it fills one state
 * from the entry, with later readers building on the identity, configuration and monitoring read
 * before them, and then moves the state into the model.
 */
#include "sim/storage/target_factory.h"

#include <algorithm>

#include "sim/storage/enclosure_model.h"
#include "sim/storage/nvme_drive_model.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/sas_end_device_model.h"
#include "sim/storage/tape_drive_model.h"
#include "sim/storage/sata_drive_model.h"

namespace sim::storage {
namespace {

// The identity comes first because the firmware, configuration, maintenance and logical drive
// steps take it as input. The LUN lists come last, since they depend on the logical drives already
// placed.
TargetModels makeRaidController(TargetContext& context) {
    RaidControllerState state;
    state.name = context.name;
    readControllerIdentity(context.entry, state.identity);
    readControllerFirmware(context.entry, context.name, state.identity, state.firmware, context.state);
    state.attached = readAttachedDevices(context.entry);
    state.configuration = readRaidConfiguration(context.entry, state.identity);
    state.info = readControllerInfo(context.entry);
    state.maintenance = readMaintenanceRecord(context.entry, state.identity.maxPhysicalDrives);
    state.inventory = readControllerInventory(context.entry);
    state.configurationStatus = readConfigurationStatus(context.entry);
    state.security = readControllerSecurity(context.entry);
    state.monitoring = readControllerMonitoring(context.entry);
    state.board = readControllerBoard(context.entry);
    state.features = readControllerFeatures(context.entry);
    state.enclosures = readControllerEnclosures(context.entry);
    state.expanders = readControllerExpanders(context.entry);
    state.originalConfigurations =
        readOriginalConfigurations(context.entry, state.identity.maxPhysicalDrives);
    state.tapeDrives = readControllerTapeDrives(context.entry);
    state.backplaneDiscovery = readBackplaneDiscovery(context.entry);
    state.logicalDrives = placeLogicalDrives(context, state.identity, state.configuration);
    // Listed logical drives: the controller reports how many it has, and
    // lists each at its own LUN address.
    bool listed = state.configuration.logicalDrivesListed;
    // The scenario's own count is replaced only after placeLogicalDrives has run, because that
    // call still receives the identity as read.
    if (listed) state.identity.logicalDrives = static_cast<std::uint16_t>(state.logicalDrives.size());
    // Listed drives pass a count of 0 here because the loop below appends their LUNs. With three
    // listed drives and no "logicalLuns" member, the identity says 3, the reader is given 0 and
    // the loop adds three entries.
    state.luns = readCissLunLists(context.entry, listed ? 0 : state.identity.logicalDrives);
    // A "logicalLuns" member in the entry takes precedence: the lists then stay as the reader
    // returned them.
    if (listed && !context.entry.has("logicalLuns"))
        for (const auto& [number, drive] : state.logicalDrives) {
            CissLogicalLun lun = cissDefaultLogicalLun(number, false);
            // The default LUN supplies the other fields; its address is replaced by the one the
            // placed drive reports.
            lun.lun = drive->lunAddress();
            state.luns.logical.push_back(lun);
        }
    addConfiguredPhysicalLuns(state.configuration, context.entry.has("physicalLuns"), state.luns);
    addExternalControllerLuns(state.monitoring, context.entry.has("physicalLuns"), state.luns);
    TargetModels models;
    // The state is moved from here, so anything still needed from it must be read above this line.
    models.scsi = std::make_shared<RaidControllerModel>(std::move(state), context.devices);
    models.defaultLunAddress = LunAddress{};
    return models;
}

struct TargetKind {
    const char* name;
    TargetMaker make;
};

// One line per device model.
const TargetKind kTargetKinds[] = {
    {"raidController", makeRaidController},  // raid_controller_model.h
    {"sasDrive", makeSasDrive},              // sas_drive_model.h
    {"sataDrive", makeSataDrive},            // sata_drive_model.h
    {"enclosure", makeEnclosure},            // enclosure_model.h
    {"sasEndDevice", makeSasEndDevice},      // sas_end_device_model.h
    {"tapeDrive", makeTapeDrive},            // tape_drive_model.h
    {"nvmeDrive", makeNvmeDrive},            // nvme_drive_model.h
};

}  // namespace

// The kind must match a table name exactly, case included. An unknown kind relies on fail
// throwing, as no return follows it.
TargetModels makeTarget(const std::string& kind, TargetContext& context) {
    for (const TargetKind& k : kTargetKinds)
        if (kind == k.name) return k.make(context);
    std::string known;
    for (const TargetKind& k : kTargetKinds) known += std::string(known.empty() ? "\"" : ", \"") + k.name + "\"";
    context.entry.fail("kind", "is \"" + kind + "\", not one of " + known);
}

std::vector<std::string> targetKinds() {
    std::vector<std::string> kinds;
    for (const TargetKind& k : kTargetKinds) kinds.emplace_back(k.name);
    return kinds;
}

}  // namespace sim::storage
