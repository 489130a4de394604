// Sense Maintenance (17h) and Set Maintenance (16h).
#include "sim/storage/bmic_maintenance.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

// One MaintenanceRecord in the controller's state serves both commands: 17h encodes it into a
// reply and 16h decodes the host's data back into it. Its first contents come from the scenario,
// whose reader checks that the fields and drive bytes fit the record. Both directions find the
// drive bytes through entriesAt, so they agree on the layout.
constexpr std::size_t kDuration = 0;
constexpr std::size_t kElapsed = 4;
constexpr std::size_t kLegacyEntries = 8;
constexpr std::size_t kEntriesOffsetField = 264;
constexpr std::size_t kLengthField = 268;
constexpr std::uint16_t kLegacyDriveLimit = 128;
// 272 bytes, just enough for the fixed fields; it is both the shortest write accepted and the
// lowest entries offset.
constexpr std::uint32_t kMinimumLength = kLengthField + 4;

// Where the controller keeps its per-drive bytes: offset 8 up to 128
// drives, else the offset it reports at 264.
std::size_t entriesAt(const MaintenanceRecord& m, std::uint16_t maxDrives) {
    return maxDrives <= kLegacyDriveLimit ? kLegacyEntries : m.entriesOffset;
}

// The length must cover the fixed fields; the scenario reader allows no less than 512.
std::vector<std::uint8_t> encodeMaintenanceOperation(const MaintenanceRecord& m, std::uint16_t maxDrives) {
    std::vector<std::uint8_t> record(m.length, 0);
    putLe32(&record[kDuration], m.duration);
    putLe32(&record[kElapsed], m.elapsed);
    putLe16(&record[kEntriesOffsetField], m.entriesOffset);
    putLe32(&record[kLengthField], m.length);
    const std::size_t at = entriesAt(m, maxDrives);
    // An offset of 0 means there is no place for drive bytes, so lit drives are left out.
    for (std::uint16_t drive : m.lit)
        if (at != 0 && drive < maxDrives && at + drive < record.size()) record[at + drive] = 0x01;
    return record;
}

// The offset and length the host sends are ignored; the controller keeps its own. The record must
// hold at least kMinimumLength bytes.
void decodeMaintenanceOperation(const std::vector<std::uint8_t>& record, MaintenanceRecord& m,
                                std::uint16_t maxDrives) {
    m.duration = le32(&record[kDuration]);
    m.elapsed = 0;
    m.lit.clear();
    const std::size_t at = entriesAt(m, maxDrives);
    if (at == 0) return;
    // Only bit 0 counts. Drives whose byte lies past the end of the host's data stay unlit, since
    // the set was cleared above.
    for (std::uint16_t drive = 0; drive < maxDrives && at + drive < record.size(); ++drive)
        if (record[at + drive] & 0x01) m.lit.insert(drive);
}

}  // namespace

MaintenanceRecord readMaintenanceRecord(ScenarioObject& controllerEntry, std::uint16_t maxPhysicalDrives) {
    MaintenanceRecord m;
    auto entry = controllerEntry.optionalObject("maintenance");
    if (!entry) return m;
    m.length = entry->number<std::uint32_t>("length", m.length, 512, 65535);
    m.duration = entry->number<std::uint32_t>("duration", m.duration);
    m.elapsed = entry->number<std::uint32_t>("elapsed", m.elapsed);
    m.entriesOffset = entry->number<std::uint16_t>("entriesOffset", m.entriesOffset);
    // With 512 bytes and 240 drives, only 272 fits: 272 + 240 = 512.
    if (m.entriesOffset != 0 && (m.entriesOffset < kMinimumLength || m.entriesOffset + maxPhysicalDrives > m.length))
        entry->fail("entriesOffset", "must lie after the record's fields and leave room for every drive's byte");
    if (maxPhysicalDrives > kLegacyDriveLimit && m.entriesOffset == 0)
        entry->fail("entriesOffset", "is required for a controller of more than 128 drives");
    if (const nlohmann::json* lit = entry->raw("lit")) {
        if (!lit->is_array()) entry->fail("lit", "must be a list of drive numbers");
        // Checked before the loop because the highest drive number, maxPhysicalDrives - 1, would
        // be negative for no drives.
        if (maxPhysicalDrives == 0 && !lit->empty()) entry->fail("lit", "names drives of a controller without drives");
        for (std::size_t i = 0; i < lit->size(); ++i)
            m.lit.insert(static_cast<std::uint16_t>(ScenarioObject::wholeNumber(
                (*lit)[i], entry->memberPath("lit") + "[" + std::to_string(i) + "]", 0, maxPhysicalDrives - 1)));
    }
    entry->finish();
    return m;
}

void addBmicMaintenanceHandlers(BmicHandlerTable& table) {
    table.add(0x17, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        exchange.dataIn = encodeMaintenanceOperation(c.state().maintenance, c.state().identity.maxPhysicalDrives);
    });
    table.add(0x16, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        MaintenanceRecord& m = c.state().maintenance;
        if (cdb.read || cdb.block != 0 || cdb.driveByte != 0) return invalidFieldInCdb(exchange, cdb.read ? 0 : 2);
        // The decoder reads the duration without a size check, so short data must be refused
        // first.
        if (exchange.dataOut.size() < kMinimumLength) return invalidFieldInCdb(exchange, 7);
        decodeMaintenanceOperation(exchange.dataOut, m, c.state().identity.maxPhysicalDrives);
        // Refused writes are not counted.
        ++m.writes;
    });
}

}  // namespace sim::storage
