// What the controller reports for one physical drive beyond its identify:
// READ NVME LOG PAGES (AAh), SENSE MNP STATISTICS (A0h), GET EXTENDED DRIVE
// DATA (84h) and the managed-SED foreign key identifiers (E8h sub-codes 3
// and 7), from the drive's scenario entry (physical_drive_identity.h).
//
// AAh, A0h and 84h address the drive as 15h does (low byte in CDB byte 2,
// high byte in byte 9); E8h takes the drive number as its index (CDB bytes
// 1 and 9). A number without a drive is refused with INVALID FIELD IN CDB.
#include "sim/storage/physical_drive_identity.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

namespace {

const RaidPhysicalDrive* addressedDrive(RaidControllerModel& controller, const BmicCdb& cdb) {
    auto number = static_cast<std::uint16_t>(cdb.block >> 24 | cdb.driveByte << 8);
    return controller.state().configuration.findPhysicalDrive(number);
}

}  // namespace

void addBmicDriveDataHandlers(BmicHandlerTable& table) {
    table.add(0xAA, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        const RaidPhysicalDrive* drive = addressedDrive(c, cdb);
        if (!cdb.read || drive == nullptr || drive->deviceType != 9) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = encodeNvmeLogPages(drive->identity);
    });
    table.add(0xA0, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        const RaidPhysicalDrive* drive = addressedDrive(c, cdb);
        if (!cdb.read || drive == nullptr) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = encodeMnpStatistics(drive->identity);
    });
    table.add(0x84, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        const RaidPhysicalDrive* drive = addressedDrive(c, cdb);
        if (!cdb.read || drive == nullptr) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = encodeExtendedDriveData(drive->identity);
    });
    const BmicHandler* found = table.find(0xE8);
    BmicHandler managedSed = found != nullptr ? *found : BmicHandler();
    table.add(0xE8, [managedSed](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (cdb.block != 3 && cdb.block != 7) {
            if (managedSed) return managedSed(c, cdb, exchange);
            return invalidFieldInCdb(exchange, 2);
        }
        const RaidPhysicalDrive* drive = c.state().configuration.findPhysicalDrive(cdb.logicalDrive());
        if (!cdb.read || drive == nullptr) return invalidFieldInCdb(exchange, 1);
        exchange.dataIn = encodeForeignKeyIdentifier(drive->identity, cdb.block == 7);
    });
}

}  // namespace sim::storage
