// Identify physical drive (15h) for the controller's expanders.
#include "sim/storage/bmic_expanders.h"

#include <algorithm>

#include "sim/scenario_reader.h"
#include "sim/storage/identify_paths.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::size_t kIdentifyLength = 3072;
constexpr std::size_t kVendor = 12, kProduct = 20, kFirmware = 92, kShortPort = 112, kBox = 114, kWwid = 142;
constexpr std::size_t kBoxIndex = 1220, kPathsPresent = 1736, kActivePath = 1738;

// A text in a field of fixed width: blank-padded, cut at the width.
void putPadded(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    // There is no bounds check here or in putShort: the caller's reply must hold the whole field,
    // as the 3072-byte identity does.
    for (std::size_t i = 0; i < width; ++i) reply[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// A text up to its width, zero-filled after it.
void putShort(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    // Bytes after the text are not written, so the zeros there come from the freshly zeroed reply.
    for (std::size_t i = 0; i < width && i < text.size(); ++i) reply[at + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

ControllerExpanders readControllerExpanders(ScenarioObject& entry) {
    ControllerExpanders expanders;
    for (ScenarioObject& x : entry.objects("expanders")) {
        const auto number = x.requiredNumber<std::uint16_t>("number");
        // This has to come before the lookup below, which inserts the number and would make every
        // expander look like a duplicate.
        if (expanders.byNumber.count(number)) x.fail("number", "names an expander listed before");
        // The new entry starts with the defaults of ExpanderIdentity, and each read passes the
        // current value as its fallback, so a member left out keeps its default.
        ExpanderIdentity& e = expanders.byNumber[number];
        e.vendor = x.text("vendor", e.vendor);
        e.product = x.text("product", e.product);
        e.firmware = x.text("firmware", e.firmware);
        e.port = x.text("port", e.port);
        e.box = x.number<std::uint8_t>("box", e.box);
        e.wwid = readEightBytes(x, "wwid").value_or(std::array<std::uint8_t, 8>{0x50, 0, 0, 0, 0, 0, 0, 0});
        e.boxIndex = x.number<std::uint8_t>("boxIndex", e.boxIndex);
        e.pathsPresent = x.number<std::uint8_t>("pathsPresent", e.pathsPresent);
        e.activePath = x.number<std::uint8_t>("activePath", e.activePath);
        e.paths = readIdentifyPaths(x);
        x.finish();
    }
    return expanders;
}

// Builds the reply from zeros on each call, so offsets without a field here read as zero.
std::vector<std::uint8_t> encodeExpanderIdentity(const ExpanderIdentity& e) {
    std::vector<std::uint8_t> reply(kIdentifyLength, 0);
    putPadded(reply, kVendor, 8, e.vendor);
    putPadded(reply, kProduct, 16, e.product);
    putPadded(reply, kFirmware, 8, e.firmware);
    putShort(reply, kShortPort, 2, e.port);
    reply[kBox] = e.box;
    std::copy(e.wwid.begin(), e.wwid.end(), reply.begin() + kWwid);
    reply[kBoxIndex] = e.boxIndex;
    reply[kPathsPresent] = e.pathsPresent;
    reply[kActivePath] = e.activePath;
    putIdentifyPaths(reply, e.paths);
    return reply;
}

void addBmicExpanderHandlers(BmicHandlerTable& table) {
    // The earlier 15h handler is copied before add puts the new one in its place. It must already
    // be registered, or requests for ordinary drives would be refused.
    const BmicHandler* existing = table.find(0x15);
    BmicHandler identify = existing != nullptr ? *existing : BmicHandler();
    table.add(0x15, [identify](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        // The block field's top byte is the low half of the number and driveByte the high half:
        // block 05000000h with driveByte 1 gives 0105h, expander 261.
        const auto number = static_cast<std::uint16_t>((cdb.block >> 24) | cdb.driveByte << 8);
        const auto& all = c.state().expanders.byNumber;
        auto found = all.find(number);
        // A listed expander wins over whatever the earlier handler would answer for the same
        // number. Writes and unlisted numbers go on to that handler.
        if (cdb.read && found != all.end()) {
            exchange.dataIn = encodeExpanderIdentity(found->second);
            return;
        }
        if (identify)
            identify(c, cdb, exchange);
        else
            invalidFieldInCdb(exchange, 2);
    });
}

}  // namespace sim::storage
