// The RAID controller's identity replies (BMIC, little-endian records):
//
// - IDENTIFY CONTROLLER (11h): configured logical drives at 0 (255 and the
//   16-bit count at 154 from 255 on), running firmware revision (4
//   characters) at 5, pending revision at 9, maximum logical and physical
//   drives (16-bit) at 152 and 156, controller flags at 184 (bit 20: the
//   extended fields are valid), the reply's full length (32-bit) at 196,
//   slot number (8-bit) at 189, vendor id (8 characters) at 200, product id
//   (16) at 208, the number of valid bytes (32-bit) at 240, the slot number
//   (16-bit) at 453, the pending revision's long form (32 characters) at 455,
//   and the RAID configuration's fields
//   (raid_configuration.h);
// - SENSE SUBSYSTEM INFORMATION (66h): the controller serial number (text)
//   at 44, the full length at 704;
// - the other replies whose full length the controller reports at a fixed
//   offset: 12h at 1020, 17h at 268, 50h and 55h at 256, 59h at 44, 5Dh at
//   516, 65h at 412, 70h at 1422, C1h (cache configuration status) at 16,
//   E5h at 12. 12h and 50h carry the listed logical drives' status and
//   configuration, 5Dh their mirror pairs (bmic_monitoring.h), 59h and C1h
//   the controller's information, 70h its surface analysis; the others are
//   zero records of their length. 12h, 50h,
//   55h and 5Dh address a logical drive (CDB bytes 1 and 9).
//
// A reply is as long as the controller's record (or the scenario's
// "replyLengths"); the driver cuts it to what the command asked for.
#include "sim/storage/bmic_identify.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/storage/bmic_monitoring.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

struct SizedReply {
    std::uint8_t opcode;
    std::uint32_t length;       // the record's own length
    std::uint32_t lengthField;  // where the reply reports its full length
    bool logicalDrive;          // addressed to a logical drive
};

constexpr SizedReply kSizedReplies[] = {
    {0x11, 1024, 196, false}, {0x12, 3584, 1020, true}, {0x17, 512, 268, false}, {0x50, 1024, 256, true},
    {0x55, 1024, 256, true},  {0x59, 512, 44, false},   {0x5D, 1536, 516, true}, {0x65, 1537, 412, false},
    {0x66, 2048, 704, false}, {0x70, 7168, 1422, false}, {0xC1, 512, 16, false}, {0xE5, 1024, 12, false},
};

constexpr std::uint32_t kExtendedFieldsValid = 0x00100000;
// A reply may claim more than a command can carry (16-bit transfer length).
constexpr std::uint32_t kMaxReplyLength = 1u << 20;

// A character field of exactly its width: the text's first characters,
// zeros after a shorter text.
void putField(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    std::memset(&reply[at], 0, width);
    std::memcpy(&reply[at], text.data(), text.size() < width ? text.size() : width);
}

std::uint32_t replyLength(const ControllerIdentity& identity, const SizedReply& r) {
    auto it = identity.replyLengths.find(r.opcode);
    return it == identity.replyLengths.end() ? r.length : it->second;
}

// The record without its length fields (answer() writes them): the
// identity, then the RAID configuration's fields and drive map, which on a
// controller with more than 128 drives follows the record.
std::vector<std::uint8_t> encodeIdentifyController(const ControllerIdentity& id, const RaidConfiguration& raid) {
    std::vector<std::uint8_t> reply(1024, 0);
    if (id.logicalDrives < 255) {
        reply[0] = static_cast<std::uint8_t>(id.logicalDrives);
    } else {
        reply[0] = 255;
        putLe16(&reply[154], id.logicalDrives);
    }
    putField(reply, 5, 4, id.firmwareVersion);
    putField(reply, 9, 4, id.pendingFirmwareVersion);
    // The long form of the pending version, valid since the reply reports
    // more than 455 valid bytes.
    putField(reply, 455, 32, id.pendingFirmwareVersion);
    putLe16(&reply[152], id.maxLogicalDrives);
    putLe16(&reply[156], id.maxPhysicalDrives);
    putLe32(&reply[184], kExtendedFieldsValid);
    reply[189] = id.slot && *id.slot < 255 ? static_cast<std::uint8_t>(*id.slot) : 255;
    putField(reply, 200, 8, id.vendorId);
    putField(reply, 208, 16, id.productId);
    putLe16(&reply[453], id.slot ? *id.slot : 0xFFFF);
    putRaidIdentity(reply, raid, id.maxPhysicalDrives);
    return reply;
}

std::vector<std::uint8_t> encodeSubsystemInformation(const ControllerIdentity& id, std::uint32_t length) {
    std::vector<std::uint8_t> reply(std::max<std::size_t>(length, 2048), 0);
    putField(reply, 44, 32, id.serialNumber);
    putLe32(&reply[704], length);
    reply.resize(length);
    return reply;
}

// Cuts or pads the reply to its length and reports the length in its field.
void fitLength(std::vector<std::uint8_t>& reply, std::uint32_t length, std::uint32_t lengthField) {
    reply.resize(std::max<std::size_t>(length, lengthField + 4), 0);
    putLe32(&reply[lengthField], length);
    reply.resize(length);
}

void answer(RaidControllerModel& controller, const SizedReply& r, const BmicCdb& cdb, ScsiExchange& exchange) {
    const ControllerIdentity& id = controller.state().identity;
    const RaidConfiguration& raid = controller.state().configuration;
    const ControllerInfo& info = controller.state().info;
    if (!cdb.read) {
        invalidFieldInCdb(exchange, 0);
        return;
    }
    // Listed logical drives: every number below the maximum answers (an
    // unlisted one as not configured); counted ones: the numbers below the
    // count.
    std::uint16_t answered = raid.logicalDrivesListed ? id.maxLogicalDrives : id.logicalDrives;
    if (r.logicalDrive && cdb.logicalDrive() >= answered) {
        invalidFieldInCdb(exchange, 1);
        return;
    }
    // C1h with byte 1 set asks for the SSD cache pages, which this
    // controller does not have.
    if (r.opcode == 0xC1 && cdb.commandByte != 0) {
        invalidFieldInCdb(exchange, 1);
        return;
    }
    auto given = id.replyLengths.find(r.opcode);
    std::vector<std::uint8_t> reply;
    switch (r.opcode) {
    case 0x11:
        reply = encodeIdentifyController(id, raid);
        putControllerInfoIdentity(reply, info);
        putConfigurationStatusIdentity(reply, controller.state().configurationStatus);
        putSecurityIdentity(reply, controller.state().security);
        break;
    case 0x12:
        if (raid.logicalDrivesListed)
            reply = encodeLogicalDriveStatus(raid, id.maxPhysicalDrives, cdb.logicalDrive());
        break;
    case 0x50:
        if (raid.logicalDrivesListed)
            reply = encodeLogicalDriveConfig(raid, id.maxPhysicalDrives, cdb.logicalDrive());
        break;
    case 0x59: reply = encodeExpansionAbility(info); break;
    case 0x66:
        exchange.dataIn = encodeSubsystemInformation(id, replyLength(id, r));
        putSubsystemPower(exchange.dataIn, info);
        return;
    case 0xC1: reply = encodeCacheConfigStatus(info); break;
    case 0x70: reply = encodeSurfaceStatus(controller.state().configurationStatus); break;
    case 0x5D: reply = encodeMirrorPairs(raid.findLogicalDrive(cdb.logicalDrive())); break;
    case 0xE5: {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
        for (const RaidPhysicalDrive& drive : raid.physicalDrives)
            if (drive.identity.eraseProgress != 0) entries.emplace_back(drive.number, drive.identity.eraseProgress);
        if (!entries.empty()) reply = encodeEraseProgress(entries, id.maxPhysicalDrives);
        break;
    }
    default: break;
    }
    // A record of its own length, or a zero record of the default length.
    std::uint32_t length = given != id.replyLengths.end() ? given->second
                           : reply.empty()                  ? r.length
                                                            : static_cast<std::uint32_t>(reply.size());
    if (r.opcode == 0x11 && reply.size() >= 244) putLe32(&reply[240], length);  // the valid bytes
    fitLength(reply, length, r.lengthField);
    exchange.dataIn = std::move(reply);
}

std::string fixedText(ScenarioObject& entry, std::string_view name, const std::string& fallback, std::size_t width) {
    std::string text = entry.text(name, fallback);
    if (text.size() > width)
        entry.fail(name, "has more than " + std::to_string(width) + " characters");
    return text;
}

}  // namespace

void readControllerIdentity(ScenarioObject& entry, ControllerIdentity& id) {
    id.firmwareVersion = fixedText(entry, "firmwareVersion", id.firmwareVersion, 4);
    id.pendingFirmwareVersion = fixedText(entry, "pendingFirmwareVersion", id.pendingFirmwareVersion, 4);
    // A list of logical drives (logical_drive_model.h) gives the count itself.
    const nlohmann::json* drives = entry.raw("logicalDrives");
    if (!drives || !drives->is_array()) id.logicalDrives = entry.number<std::uint16_t>("logicalDrives", id.logicalDrives);
    id.maxLogicalDrives = entry.number<std::uint16_t>("maxLogicalDrives", id.maxLogicalDrives);
    id.maxPhysicalDrives = entry.number<std::uint16_t>("maxPhysicalDrives", id.maxPhysicalDrives);
    id.vendorId = fixedText(entry, "vendorId", id.vendorId, 8);
    id.productId = fixedText(entry, "productId", id.productId, 16);
    id.serialNumber = fixedText(entry, "serialNumber", id.serialNumber, 31);
    id.slot = entry.optionalNumber<std::uint16_t>("slot");
    if (auto lengths = entry.optionalObject("replyLengths")) {
        for (const std::string& name : lengths->memberNames()) {
            // "11h": two hexadecimal digits and an "h".
            unsigned opcode = 0;
            bool known = false;
            if (name.size() == 3 && (name[2] == 'h' || name[2] == 'H') &&
                std::isxdigit(static_cast<unsigned char>(name[0])) &&
                std::isxdigit(static_cast<unsigned char>(name[1]))) {
                opcode = static_cast<unsigned>(std::stoul(name.substr(0, 2), nullptr, 16));
                for (const SizedReply& r : kSizedReplies) known = known || r.opcode == opcode;
            }
            if (!known)
                lengths->fail(name, "is not the opcode of a reply that reports its length (11h, 12h, 17h, 50h, 55h, "
                                    "59h, 5Dh, 65h, 66h, 70h, C1h, E5h)");
            id.replyLengths[static_cast<std::uint8_t>(opcode)] =
                lengths->requiredNumber<std::uint32_t>(name, 1, kMaxReplyLength);
        }
        lengths->finish();
    }
}

void addBmicIdentifyHandlers(BmicHandlerTable& table) {
    for (const SizedReply& r : kSizedReplies)
        table.add(r.opcode, [r](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
            answer(controller, r, cdb, exchange);
        });
}

}  // namespace sim::storage
