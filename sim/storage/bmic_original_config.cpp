/*
 * Wraps the handlers already registered for 50h and 55h so that their replies also show the
 * original configurations named in the scenario. The reader turns the scenario entries into a map
 * and a set, which the wrappers look up in the controller's state at each request. Each wrapper
 * runs the earlier handler first and edits its reply only if the status is good. Registration
 * therefore has to follow that of the handlers being wrapped; where there is none, the request is
 * refused.
 */
#include "sim/storage/bmic_original_config.h"

#include <nlohmann/json.hpp>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::size_t kOriginalFlags = 57;
constexpr std::uint8_t kHasOriginal = 0x02;
constexpr std::size_t kSmallMap = 46, kLegacyMap = 98, kExtendedField = 250, kLengthField = 256;
constexpr std::size_t kDataDriveCount = 10;

// Returns a copy, which the new handler can capture and call after it has taken over the opcode.
// The copy is empty when nothing was registered, so callers test it first.
BmicHandler existing(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

void setBit(std::vector<std::uint8_t>& reply, std::size_t at, std::uint16_t drive) {
    if (at + drive / 8u < reply.size()) reply[at + drive / 8u] |= static_cast<std::uint8_t>(1u << (drive % 8u));
}

void putOriginalDrives(std::vector<std::uint8_t>& reply, const std::vector<std::uint16_t>& drives,
                       std::uint16_t maxPhysicalDrives) {
    // 260 bytes reach the end of the last fixed field written here, so the unchecked writes below
    // stay inside the reply.
    if (reply.size() < kLengthField + 4) return;
    // Both maps are cleared first, or drives set by the earlier handler would remain beside the
    // original ones.
    for (std::size_t i = kSmallMap; i < kSmallMap + 4; ++i) reply[i] = 0;
    for (std::size_t i = kLegacyMap; i < kLegacyMap + 16; ++i) reply[i] = 0;
    for (std::uint16_t drive : drives) {
        if (drive < 32) setBit(reply, kSmallMap, drive);
        if (drive < 128) setBit(reply, kLegacyMap, drive);
    }
    if (maxPhysicalDrives <= 128) return;
    const std::size_t at = reply.size();
    // With 240 drives the map takes 30 bytes, and drive 130 sets bit 2 of its byte 16. The offset
    // stored is the size before growing, the length the size after.
    reply.resize(at + (maxPhysicalDrives + 7u) / 8u, 0);
    putLe16(&reply[kExtendedField], static_cast<std::uint16_t>(at));
    putLe32(&reply[kLengthField], static_cast<std::uint32_t>(reply.size()));
    for (std::uint16_t drive : drives) setBit(reply, at, drive);
}

}  // namespace

OriginalConfigurations readOriginalConfigurations(ScenarioObject& entry, std::uint16_t maxPhysicalDrives) {
    OriginalConfigurations out;
    for (ScenarioObject& item : entry.objects("originalConfigurations")) {
        const auto number = item.requiredNumber<std::uint16_t>("logicalDrive");
        // Has to come before operator[], which creates the entry.
        if (out.dataDrives.count(number)) item.fail("logicalDrive", "names a logical drive listed before");
        std::vector<std::uint16_t>& drives = out.dataDrives[number];
        const nlohmann::json* list = item.raw("dataDrives");
        if (!list || !list->is_array()) item.fail("dataDrives", "must be a list of drive numbers");
        // The highest number accepted is one below the limit; a limit of 0 would give -1, so 0 is
        // used and only drive 0 passes.
        for (std::size_t i = 0; i < list->size(); ++i)
            drives.push_back(static_cast<std::uint16_t>(ScenarioObject::wholeNumber(
                (*list)[i], item.memberPath("dataDrives") + "[" + std::to_string(i) + "]", 0,
                maxPhysicalDrives == 0 ? 0 : maxPhysicalDrives - 1)));
        if (item.flag("configured", false)) out.configured.insert(number);
        item.finish();
    }
    return out;
}

void addBmicOriginalConfigHandlers(BmicHandlerTable& table) {
    BmicHandler config = existing(table, 0x50);
    table.add(0x50, [config](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (config) config(c, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        if (exchange.status != kScsiGood || exchange.dataIn.size() <= kOriginalFlags) return;
        if (c.state().originalConfigurations.dataDrives.count(cdb.logicalDrive()))
            exchange.dataIn[kOriginalFlags] |= kHasOriginal;
    });
    BmicHandler original = existing(table, 0x55);
    table.add(0x55, [original](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (original) original(c, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        if (exchange.status != kScsiGood) return;
        const auto& configurations = c.state().originalConfigurations.dataDrives;
        auto it = configurations.find(cdb.logicalDrive());
        if (it == configurations.end()) return;
        putOriginalDrives(exchange.dataIn, it->second, c.state().identity.maxPhysicalDrives);
        // The size check covers both bytes of the count; an unmarked logical drive keeps the
        // earlier handler's value.
        if (c.state().originalConfigurations.configured.count(it->first) && exchange.dataIn.size() >= kDataDriveCount + 2)
            putLe16(&exchange.dataIn[kDataDriveCount], static_cast<std::uint16_t>(it->second.size()));
    });
}

}  // namespace sim::storage
