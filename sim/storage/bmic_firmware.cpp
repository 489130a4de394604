// The RAID controller's firmware commands (BMIC; block field big-endian in
// CDB bytes 2 to 5, transfer length in bytes 7 and 8):
//
// - 98h / 99h (CDB 27h, no data): pause / resume background activity; the
//   block field is the hot-plug flag (1: hot-plug events off).
// - D3h (27h, no data): empties the collect buffer.
// - D2h (27h, data out): one image segment. The block field is the segment
//   word: bits 0-7 index low, 8-15 count low, 16-23 index high, 24-31 count
//   high; the index counts from 1. Every segment but the last of the image
//   carries 16384 bytes, the last 1 to 16384.
// - E3h (26h, 128 bytes in): the hardware security update reply, bytes 0
//   and 1: 01h 01h refused while the cache is enabled, 02h the firmware is
//   invalid, anything else accepted.
// - F7h (27h, no data): flashes the collected image; block field 0, or 2
//   for trust on first use. The image's revision becomes the pending one.
// - 40h (27h, no data): soft reset; the pending revision becomes the
//   running one.
// - D4h, the online firmware activation, sub-code in the block field, a
//   16-byte block:
//   1 validate (26h, in): bytes 0-2 the controller's answer (0: it could
//     activate now; else byte 0 not 0 and the refusal reasons in bytes 1
//     and 2);
//   2 initiate (27h, both ways): bytes 0-1 of the block sent the delay in
//     seconds (little-endian); the block comes back with the answer. An
//     accepted initiation is delaying (251) with a delay, else pending (253);
//     one while another is under way is refused with byte 2 bit 2 (running);
//   3 status (26h, in): byte 0 the status code, byte 1 percent complete,
//     2-3 the delay set, 4-5 the delay remaining (little-endian);
//   4 abort (27h, out): a delaying or pending initiation is aborted (252);
//   5 soft reset (27h, both ways): completes the activation: the pending
//     revision runs, the status is 255 (not running); the block comes back
//     with the answer.
// - FCh (27h, no data): the other ROM image becomes the active one.
//
// Refusals, all CHECK CONDITION with fixed sense:
// - a segment word with index or count 0, an index above the count, or a
//   count other than that of the collection in progress: ILLEGAL REQUEST,
//   INVALID FIELD IN CDB (24h/00h) pointing at byte 2; a segment length of
//   0, above 16384, shorter than 16384 before the last segment, or more than
//   the data sent: the same pointing at byte 7; a flash mode other than 0
//   and 2: pointing at byte 5;
// - a segment out of order (a gap or an overlap, an index 1 while a
//   collection is in progress), a flash without a complete collection or of
//   an image that does not verify (no test image header, a length other than
//   the collected bytes, another product), and D2h or F7h while an
//   activation runs: ILLEGAL REQUEST, COMMAND SEQUENCE ERROR (2Ch/00h).
#include "sim/storage/bmic_firmware.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>

#include "sim/state_store.h"
#include "sim/storage/bmic_identify.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"
#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kAscCommandSequenceError = 0x2C;
constexpr std::uint32_t kSegmentSize = 16384;
// The collect buffer holds at most this many segments (64 MiB).
constexpr std::uint32_t kMaxSegments = 4096;
constexpr std::uint32_t kSecurityReplyLength = 128;
constexpr std::uint32_t kOfaReplyLength = 16;

void sequenceError(ScsiExchange& exchange) {
    checkCondition(exchange, kSenseIllegalRequest, kAscCommandSequenceError, 0);
}

std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The revision (four characters) of the collected image, when it is a test
// image of exactly the collected length for this controller (the one the
// controller's firmware reports, when it reports another); else empty.
std::string verifiedRevision(const ControllerFirmware& fw, const ControllerIdentity& id) {
    if (!fw.collectionComplete()) return {};
    auto header = parseTestImageHeader(fw.collected);
    if (!header || header->length != fw.collected.size()) return {};
    if (!header->product.empty() && header->product != trimRight(id.productId)) return {};
    return trimRight((fw.takesRevision.empty() ? header->revision : fw.takesRevision).substr(0, 4));
}

// The pending revision runs, unless the scenario makes activations fail:
// then it is dropped and the running one stays.
void activatePending(const ControllerFirmware& fw, ControllerIdentity& id) {
    if (!id.pendingFirmwareVersion.empty() && !fw.activationFails) id.firmwareVersion = id.pendingFirmwareVersion;
    id.pendingFirmwareVersion.clear();
}

void clearCollection(ControllerFirmware& fw) {
    fw.collected.clear();
    fw.collectCount = 0;
    fw.collectedSegments = 0;
}

void backgroundActivity(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    ControllerFirmware& fw = c.state().firmware;
    fw.backgroundPaused = cdb.opcode == 0x98;
    fw.hotPlugEventsOff = cdb.block != 0;
}

void freeCollectedBuffer(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    clearCollection(c.state().firmware);
}

void collectBuffer(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    ControllerFirmware& fw = c.state().firmware;
    if (fw.activationRunning()) return sequenceError(exchange);
    auto index = static_cast<std::uint16_t>((cdb.block & 0xFF) | ((cdb.block >> 16) & 0xFF) << 8);
    auto count = static_cast<std::uint16_t>(((cdb.block >> 8) & 0xFF) | (cdb.block >> 24) << 8);
    if (index == 0 || count == 0 || index > count || count > kMaxSegments) return invalidFieldInCdb(exchange, 2);
    std::uint32_t length = cdb.transferSize;
    if (length == 0 || length > kSegmentSize || exchange.dataOut.size() < length) return invalidFieldInCdb(exchange, 7);
    if (fw.collectCount != 0 && count != fw.collectCount) return invalidFieldInCdb(exchange, 2);
    if (index != fw.collectedSegments + 1) return sequenceError(exchange);
    if (index < count && length != kSegmentSize) return invalidFieldInCdb(exchange, 7);
    fw.collected.insert(fw.collected.end(), exchange.dataOut.begin(), exchange.dataOut.begin() + length);
    fw.collectCount = count;
    fw.collectedSegments = index;
}

void hardwareSecurityUpdate(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (!cdb.read) return invalidFieldInCdb(exchange, 0);
    const ControllerFirmware& fw = c.state().firmware;
    std::vector<std::uint8_t> reply(kSecurityReplyLength, 0);
    if (fw.securityReplyGiven) {
        reply[0] = fw.securityReply[0];
        reply[1] = fw.securityReply[1];
    } else if (verifiedRevision(fw, c.state().identity).empty()) {
        reply[0] = 2;  // invalid firmware
    }
    exchange.dataIn = std::move(reply);
}

void flash(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    ControllerFirmware& fw = c.state().firmware;
    ControllerIdentity& id = c.state().identity;
    if (cdb.block != 0 && cdb.block != 2) return invalidFieldInCdb(exchange, 5);
    if (fw.activationRunning() || !fw.collectionComplete()) return sequenceError(exchange);
    std::string revision = verifiedRevision(fw, id);
    clearCollection(fw);
    if (revision.empty()) return sequenceError(exchange);
    fw.lastFlashMode = cdb.block;
    id.pendingFirmwareVersion = revision;
    saveControllerFirmware(id, fw);
}

void softReset(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    ControllerFirmware& fw = c.state().firmware;
    ControllerIdentity& id = c.state().identity;
    activatePending(fw, id);
    fw.backgroundPaused = false;
    fw.hotPlugEventsOff = false;
    clearCollection(fw);
    saveControllerFirmware(id, fw);
}

// The block of a validation, initiation or soft reset: the scenario's
// answer, or the given refusal.
std::vector<std::uint8_t> ofaAnswer(const ControllerFirmware& fw) {
    std::vector<std::uint8_t> block(kOfaReplyLength, 0);
    for (int i = 0; i < 3; ++i) block[i] = fw.ofaRefusal[i];
    return block;
}

bool initiationUnderWay(const ControllerFirmware& fw) {
    return fw.activationRunning() || fw.ofaStatus == 251;
}

void onlineFirmwareActivation(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    ControllerFirmware& fw = c.state().firmware;
    ControllerIdentity& id = c.state().identity;
    const bool reads = cdb.block == 1 || cdb.block == 3;
    if (cdb.block < 1 || cdb.block > 5 || cdb.read != reads) return invalidFieldInCdb(exchange, 5);
    if (!reads && exchange.dataOut.size() < kOfaReplyLength) return invalidFieldInCdb(exchange, 7);
    std::vector<std::uint8_t> block = ofaAnswer(fw);
    switch (cdb.block) {
    case 1:
        break;
    case 2:
        if (block[0] == 0 && initiationUnderWay(fw)) {
            block[0] = 1;
            block[2] = 0x04;  // an activation is running
        }
        if (block[0] == 0) {
            fw.ofaDelay = static_cast<std::uint16_t>(exchange.dataOut[0] | exchange.dataOut[1] << 8);
            fw.ofaDelayRemaining = fw.ofaDelay;  // the controller's clock does not run here
            fw.ofaStatus = fw.ofaDelay != 0 ? 251 : 253;
        }
        break;
    case 3:
        block.assign(kOfaReplyLength, 0);
        block[0] = fw.ofaStatus;
        block[1] = fw.ofaPercent;
        block[2] = static_cast<std::uint8_t>(fw.ofaDelay);
        block[3] = static_cast<std::uint8_t>(fw.ofaDelay >> 8);
        block[4] = static_cast<std::uint8_t>(fw.ofaDelayRemaining);
        block[5] = static_cast<std::uint8_t>(fw.ofaDelayRemaining >> 8);
        break;
    case 4:
        if (fw.ofaStatus == 251 || fw.ofaStatus == 253) fw.ofaStatus = 252;
        fw.ofaDelay = 0;
        fw.ofaDelayRemaining = 0;
        return;
    case 5:
        if (block[0] != 0) break;
        activatePending(fw, id);
        fw.ofaStatus = 255;
        fw.ofaDelay = 0;
        fw.ofaDelayRemaining = 0;
        fw.ofaPercent = 0;
        saveControllerFirmware(id, fw);
        break;
    }
    exchange.dataIn = std::move(block);
}

void toggleActiveRom(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    c.state().firmware.activeRomImage ^= 1;
}

std::uint8_t hexDigit(ScenarioObject& entry, std::string_view name, char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) entry.fail(name, "needs four hexadecimal digits");
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                 : std::toupper(c) - 'A' + 10);
}

}  // namespace

void readControllerFirmware(ScenarioObject& entry, const std::string& name, ControllerIdentity& identity,
                            ControllerFirmware& fw, StateStore* store) {
    if (auto reply = entry.optionalText("securityUpdateReply")) {
        if (reply->size() != 4) entry.fail("securityUpdateReply", "needs four hexadecimal digits");
        for (int i = 0; i < 2; ++i)
            fw.securityReply[i] = static_cast<std::uint8_t>(hexDigit(entry, "securityUpdateReply", (*reply)[2 * i]) << 4 |
                                                            hexDigit(entry, "securityUpdateReply", (*reply)[2 * i + 1]));
        fw.securityReplyGiven = true;
    }
    fw.ofaStatus = entry.number<std::uint8_t>("ofaStatus", fw.ofaStatus);
    fw.ofaPercent = entry.number<std::uint8_t>("ofaPercent", fw.ofaPercent);
    fw.ofaDelay = entry.number<std::uint16_t>("ofaDelay", fw.ofaDelay);
    fw.ofaDelayRemaining = entry.number<std::uint16_t>("ofaDelayRemaining", fw.ofaDelayRemaining);
    if (auto refusal = entry.optionalText("ofaRefusal")) {
        if (refusal->size() != 6) entry.fail("ofaRefusal", "needs six hexadecimal digits");
        for (int i = 0; i < 3; ++i)
            fw.ofaRefusal[i] = static_cast<std::uint8_t>(hexDigit(entry, "ofaRefusal", (*refusal)[2 * i]) << 4 |
                                                         hexDigit(entry, "ofaRefusal", (*refusal)[2 * i + 1]));
    }
    fw.activationFails = entry.flag("activationFails", false);
    fw.takesRevision = takesRevision(entry);
    fw.store = store;
    fw.storeKey = "ctl:" + (identity.serialNumber.empty() ? name : identity.serialNumber);
    if (!store) return;
    nlohmann::json kept = store->get(fw.storeKey);
    if (kept.is_null()) return;
    if (!kept.is_object()) throw std::runtime_error("state entry \"" + fw.storeKey + "\" is not an object");
    auto revision = [&](const char* member) -> std::string {
        if (!kept.contains(member)) return {};
        const nlohmann::json& v = kept[member];
        if (!v.is_string() || v.get<std::string>().size() > 4)
            throw std::runtime_error("state entry \"" + fw.storeKey + "\" member \"" + member +
                                     "\" is not a revision of up to four characters");
        return v.get<std::string>();
    };
    std::string running = revision("revision");
    std::string pending = revision("pendingRevision");
    // The machine starts from a power cycle: a flashed revision runs
    // (unless activations fail).
    if (!pending.empty() && !fw.activationFails) running = pending;
    if (!running.empty()) identity.firmwareVersion = running;
    identity.pendingFirmwareVersion.clear();
    saveControllerFirmware(identity, fw);
}

void saveControllerFirmware(const ControllerIdentity& identity, const ControllerFirmware& fw) {
    if (!fw.store) return;
    nlohmann::json entry = {{"revision", identity.firmwareVersion}};
    if (!identity.pendingFirmwareVersion.empty()) entry["pendingRevision"] = identity.pendingFirmwareVersion;
    fw.store->put(fw.storeKey, entry);
}

void addBmicFirmwareHandlers(BmicHandlerTable& table) {
    table.add(0x98, backgroundActivity);
    table.add(0x99, backgroundActivity);
    table.add(0xD3, freeCollectedBuffer);
    table.add(0xD2, collectBuffer);
    table.add(0xE3, hardwareSecurityUpdate);
    table.add(0xF7, flash);
    table.add(0x40, softReset);
    table.add(0xD4, onlineFirmwareActivation);
    table.add(0xFC, toggleActiveRom);
}

}  // namespace sim::storage
