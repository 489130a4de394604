// SENSE BP DISCOVERY PROTOCOL GET_CURRENT (83h) and the per-connector bytes
// of feature page 14/7 in SENSE FEATURE PAGES (61h, registered after the
// areas that answer it).
#include "sim/storage/bmic_backplane_discovery.h"

#include <string>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

namespace {

// Scenario data is parsed once into a per-connector map, and two BMIC handlers read that map from
// the controller's state. One builds its reply from scratch; the other runs the handler installed
// before it and patches the finished reply in place. The reader's limit on connector numbers is
// what keeps the fixed-size reply's indexing in bounds.
constexpr std::size_t kGetCurrentLength = 98;
constexpr std::uint8_t kConnectors = 16;
// Offsets count from 6c, so the two bytes ahead of connector 0's data are part of its stride.
// Connector 15 starts at 90 and its width lands at 94, inside the 98 bytes.
constexpr std::size_t kRecord = 6, kProtocol = 2, kFound = 3, kWidth = 4;
constexpr std::size_t kSupportedProtocols = 4, kSupportedWidths = 22;

std::vector<std::uint8_t> encodeGetCurrent(const BackplaneDiscovery& bp, std::uint32_t subCode) {
    std::vector<std::uint8_t> reply(kGetCurrentLength, 0);
    // Connectors the scenario doesn't list keep the zeros the reply was filled with.
    for (const auto& [c, connector] : bp.connectors) {
        std::uint8_t* record = &reply[kRecord * c];
        switch (subCode) {
        case 0:
            record[kProtocol] = connector.protocol;
            record[kFound] = connector.found;
            record[kWidth] = connector.width;
            break;
        case 1:
            record[kProtocol] = connector.nextReboot;
            record[kWidth] = connector.nextRebootWidth;
            break;
        // Only sub-code 3 gets here, because the 83h handler refuses the other values first; found
        // and width stay 0.
        default:
            record[kProtocol] = connector.defaultProtocol;
            break;
        }
    }
    return reply;
}

// Writes the connectors' supported protocols and the supported link widths
// into page 14/7 of a feature-pages reply, where the page holds them.
void putSupport(std::vector<std::uint8_t>& reply, const BackplaneDiscovery& bp) {
    if (reply.size() < 4) return;
    // The length the reply states is capped at the bytes really there, so the walk can't read past
    // the buffer.
    const std::size_t total = std::min<std::size_t>(le16(&reply[2]), reply.size());
    for (std::size_t at = 4; at + 4 <= total;) {
        // A page's length field leaves out its own 4-byte header: a page at 4 with length 20 ends
        // at 28, where the next begins. Even a zero length advances by 4, so the loop ends.
        const std::size_t end = at + 4 + le16(&reply[at + 2]);
        if (end > total) return;
        if (reply[at] == 14 && reply[at + 1] == 7) {
            // Bytes beyond the page's end are skipped, not added. With a length of 10, connectors
            // 0 to 9 are written, while 10 to 15 and the link widths are left out.
            for (const auto& [c, connector] : bp.connectors)
                if (at + kSupportedProtocols + c < end) reply[at + kSupportedProtocols + c] = connector.supported;
            if (at + kSupportedWidths < end) reply[at + kSupportedWidths] = bp.linkWidths;
            return;
        }
        at = end;
    }
}

// Returns a copy, since the caller then replaces the table's entry for this opcode; the result is
// empty when there was none.
BmicHandler installed(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

}  // namespace

BackplaneDiscovery readBackplaneDiscovery(ScenarioObject& controllerEntry) {
    BackplaneDiscovery bp;
    auto entry = controllerEntry.optionalObject("backplaneDiscovery");
    if (!entry) return bp;
    bp.present = true;
    bp.linkWidths = entry->number<std::uint8_t>("linkWidths", 0);
    for (ScenarioObject& item : entry->objects("connectors")) {
        const auto c = item.requiredNumber<std::uint8_t>("connector", 0, kConnectors - 1);
        // Must precede the operator[] below, which would create the entry.
        if (bp.connectors.count(c)) item.fail("connector", "names a connector listed before");
        BackplaneConnector& connector = bp.connectors[c];
        connector.protocol = item.number<std::uint8_t>("protocol", 0);
        connector.found = item.number<std::uint8_t>("found", 0);
        connector.width = item.number<std::uint8_t>("width", 0);
        // Falls back to the current protocol, so that must be read first: protocol 2 without
        // "nextReboot" reports 2 for sub-code 1 too.
        connector.nextReboot = item.number<std::uint8_t>("nextReboot", connector.protocol);
        connector.nextRebootWidth = item.number<std::uint8_t>("nextRebootWidth", connector.width);
        connector.defaultProtocol = item.number<std::uint8_t>("default", 0);
        connector.supported = item.number<std::uint8_t>("supported", 0);
        item.finish();
    }
    entry->finish();
    return bp;
}

void addBmicBackplaneDiscoveryHandlers(BmicHandlerTable& table) {
    table.add(0x83, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        const BackplaneDiscovery& bp = controller.state().backplaneDiscovery;
        // Checked before direction and sub-code, so a controller without this data gives the same
        // refusal to every 83h command.
        if (!bp.present) return invalidFieldInCdb(exchange, 6);
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        if (cdb.block != 0 && cdb.block != 1 && cdb.block != 3) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = encodeGetCurrent(bp, cdb.block);
    });
    table.add(0x61, [before = installed(table, 0x61)](RaidControllerModel& controller, const BmicCdb& cdb,
                                                      ScsiExchange& exchange) {
        if (before) before(controller, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        // Refused commands and writes keep the earlier handler's result untouched.
        if (cdb.read && exchange.status == 0) putSupport(exchange.dataIn, controller.state().backplaneDiscovery);
    });
}

}  // namespace sim::storage
