/*
 * Reads a RAID controller's enclosure boxes from the scenario and writes them into the replies to
 * 11h and 65h. The reader checks the list once; the handlers look the boxes up in the controller's
 * state on each request. Each handler wraps the one registered earlier for its opcode, so
 * registration has to come after those. The earlier handler runs first and sets the reply's
 * length; the box fields are then laid over it if its status is good. A field that does not fit in
 * the reply is left out, and the reply is never lengthened.
 */
#include "sim/storage/bmic_enclosures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::size_t kBoxCount = 160;
constexpr std::size_t kExtendedMapAt = 1400;
constexpr std::size_t kBayMap = 216, kBayMapOffset = 405, kTapeMap = 232, kTapeMapOffset = 407;
constexpr std::size_t kExpanderCount = 267, kExpanderList = 373, kMaxListedExpanders = 16;

// A field that would cross the reply's end is skipped whole rather than cut. A text longer than
// the field loses its tail, and a shorter one is filled with pad, which also clears what an
// earlier handler put there.
void putText(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text, char pad) {
    if (at + width > reply.size()) return;
    for (std::size_t i = 0; i < width; ++i) reply[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

void putByte(std::vector<std::uint8_t>& reply, std::size_t at, std::uint8_t value) {
    if (at < reply.size()) reply[at] = value;
}

// A member that is absent gives an empty list. Each number's error path carries its index, so a
// bad third drive is reported under "drives[2]".
std::vector<std::uint16_t> numbers(ScenarioObject& entry, std::string_view name) {
    std::vector<std::uint16_t> out;
    const nlohmann::json* list = entry.raw(name);
    if (!list) return out;
    if (!list->is_array()) entry.fail(name, "must be a list of numbers");
    for (std::size_t i = 0; i < list->size(); ++i)
        out.push_back(static_cast<std::uint16_t>(
            ScenarioObject::wholeNumber((*list)[i], entry.memberPath(name) + "[" + std::to_string(i) + "]", 0, 0xFFFF)));
    return out;
}

void encodeBox(const EnclosureBox& b, std::uint16_t maxPhysicalDrives, std::vector<std::uint8_t>& reply) {
    putText(reply, 8, 8, b.vendor, '\0');
    putText(reply, 16, 16, b.product, ' ');
    putText(reply, 32, 4, b.revision, '\0');
    putByte(reply, 36, 1);
    putByte(reply, 105, b.box);
    putByte(reply, 107, b.faults);
    putByte(reply, 108, b.temperature);
    putByte(reply, 109, b.monitored);
    // Both bytes are written, so the word becomes 0 or 1 whatever the earlier handler left in it.
    if (reply.size() >= 130) putLe16(&reply[128], b.external ? 1 : 0);
    putText(reply, 214, 2, b.port, '\0');
    // The bay map and the tape map: 16 bytes at their fixed offsets, or, past
    // 128 drives, (drives + 7) / 8 bytes each from 1400 on (bays first, then
    // tapes), their offsets at 405 and 407.
    const std::size_t mapLength = (maxPhysicalDrives <= 128 ? 128 : maxPhysicalDrives + 7u) / 8;
    // Drive n is bit n % 8 of byte n / 8, so drive 10 sets bit 2 of byte 1. Numbers past the map's
    // end are dropped: a 16-byte map holds 0 to 127.
    auto putMap = [&](const std::vector<std::uint16_t>& numbers, std::size_t fixedAt, std::size_t offsetField,
                      std::size_t extendedAt) {
        std::vector<std::uint8_t> map(mapLength, 0);
        for (std::uint16_t n : numbers)
            if (n / 8u < map.size()) map[n / 8u] |= static_cast<std::uint8_t>(1u << (n % 8u));
        // Here mapLength is exactly 16, which the fixed copy relies on. The offset fields at 405
        // and 407 are left untouched.
        if (maxPhysicalDrives <= 128) {
            if (reply.size() >= fixedAt + 16) std::memcpy(&reply[fixedAt], map.data(), 16);
            return;
        }
        // The offset says where the map lies, in a reply long enough to hold
        // it or not: it never points at the reply's header.
        if (reply.size() >= offsetField + 2) putLe16(&reply[offsetField], static_cast<std::uint16_t>(extendedAt));
        if (reply.size() >= extendedAt + map.size()) std::memcpy(&reply[extendedAt], map.data(), map.size());
    };
    putMap(b.drives, kBayMap, kBayMapOffset, kExtendedMapAt);
    // The tape map starts where the bay map ends: with 240 drives each map takes (240 + 7) / 8 =
    // 30 bytes, so the bays lie at 1400 and the tapes at 1430.
    putMap(b.tapes, kTapeMap, kTapeMapOffset, kExtendedMapAt + mapLength);
    putByte(reply, 266, b.bays);
    // The expanders listed for the box: their count and device numbers.
    putByte(reply, kExpanderCount, static_cast<std::uint8_t>(b.expanders.size()));
    // This loop has no cap of its own and relies on the reader's limit of 16. The sixteenth entry
    // ends at byte 404; a seventeenth would overwrite the bay map offset at 405.
    for (std::size_t k = 0; k < b.expanders.size(); ++k)
        if (reply.size() >= kExpanderList + 2 * k + 2) putLe16(&reply[kExpanderList + 2 * k], b.expanders[k]);
    putText(reply, 268, 24, b.serial, '\0');
    putByte(reply, 324, static_cast<std::uint8_t>(b.seps.size()));
    // The cap keeps the two tables apart: sixteen types fill 325 to 340, and the device numbers
    // fill 341 to 372, right before the expander list.
    for (std::size_t i = 0; i < b.seps.size() && i < 16; ++i) {
        putByte(reply, 325 + i, b.backplaneType);
        if (reply.size() >= 341 + 2 * i + 2) putLe16(&reply[341 + 2 * i], b.seps[i]);
    }
    // Path 0 is the one path described, so its port and box number repeat the values at 214 and
    // 105.
    putByte(reply, 423, 1);
    putByte(reply, 425, 0);
    putText(reply, 426, 2, b.port, '\0');
    putByte(reply, 442, b.box);
    // Without a long name the bytes stay as the earlier handler left them, not blanked.
    if (!b.longPort.empty()) putText(reply, 1210, 8, b.longPort, ' ');
}

// Returns a copy, so the wrapping handler does not depend on the table entry it replaces. An empty
// handler means the opcode had none, and callers test for that before calling.
BmicHandler existing(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

}  // namespace

ControllerEnclosures readControllerEnclosures(ScenarioObject& entry) {
    ControllerEnclosures enclosures;
    for (ScenarioObject& item : entry.objects("enclosureBoxes")) {
        EnclosureBox b;
        b.boxIndex = item.requiredNumber<std::uint8_t>("boxIndex", 0, 15);
        // The 65h handler takes the first box with a matching index, so a second one with the same
        // index could not be reached.
        for (const EnclosureBox& other : enclosures.boxes)
            if (other.boxIndex == b.boxIndex) item.fail("boxIndex", "names a box index listed before");
        b.box = item.number<std::uint8_t>("box", static_cast<std::uint8_t>(b.boxIndex + 1));
        b.vendor = item.text("vendor", b.vendor);
        b.product = item.text("product", b.product);
        b.revision = item.text("revision", b.revision);
        // The default differs for each box: index 2 gets KVE1002.
        b.serial = item.text("serial", "KVE" + std::to_string(1000 + b.boxIndex));
        b.port = item.text("port", b.port);
        b.longPort = item.text("longPort", b.longPort);
        // Checked here because putText would cut a longer text without a word. One message covers
        // all six texts.
        if (b.vendor.size() > 8 || b.product.size() > 16 || b.revision.size() > 4 || b.serial.size() > 24 ||
            b.port.size() > 2 || b.longPort.size() > 8)
            item.fail("vendor", "or another text is longer than its field (8, 16, 4, 24, 2, 8)");
        b.external = item.flag("external", false);
        b.bays = item.number<std::uint8_t>("bays", b.bays);
        b.drives = numbers(item, "drives");
        b.seps = numbers(item, "seps");
        b.tapes = numbers(item, "tapes");
        b.expanders = numbers(item, "expanders");
        if (b.expanders.size() > kMaxListedExpanders) item.fail("expanders", "lists more than 16 expanders");
        b.backplaneType = item.number<std::uint8_t>("backplaneType", b.backplaneType);
        b.faults = item.number<std::uint8_t>("faults", 0);
        b.temperature = item.number<std::uint8_t>("temperature", 0);
        b.monitored = item.number<std::uint8_t>("monitored", 0);
        item.finish();
        enclosures.boxes.push_back(std::move(b));
    }
    return enclosures;
}

void addBmicEnclosureHandlers(BmicHandlerTable& table) {
    BmicHandler identify = existing(table, 0x11);
    table.add(0x11, [identify](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (identify) identify(c, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        if (exchange.status != kScsiGood || exchange.dataIn.size() <= kBoxCount) return;
        // Box indexes are unique and run from 0 to 15, so the count is at most 16 and fits the
        // byte.
        exchange.dataIn[kBoxCount] = static_cast<std::uint8_t>(c.state().enclosures.boxes.size());
    });
    BmicHandler busParameters = existing(table, 0x65);
    table.add(0x65, [busParameters](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (busParameters) busParameters(c, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        if (exchange.status != kScsiGood) return;
        const auto& boxes = c.state().enclosures.boxes;
        // The whole block field is compared, selector included: block 2 finds box index 2, while
        // 258 (selector 1) matches no box and leaves the earlier handler's reply as it is.
        auto box = std::find_if(boxes.begin(), boxes.end(), [&](const EnclosureBox& b) { return b.boxIndex == cdb.block; });
        if (box != boxes.end()) encodeBox(*box, c.state().identity.maxPhysicalDrives, exchange.dataIn);
    });
}

}  // namespace sim::storage
