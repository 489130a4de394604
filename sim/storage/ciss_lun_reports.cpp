/*
 * Reads a controller's physical and logical LUN lists from a scenario and answers the CISS report
 * commands from them. readCissLunLists builds the lists once through readPhysical and readLogical,
 * which expand a count into consecutive numbers and let the address builders lay out the eight
 * bytes. The installed handlers take the lists from the controller's state on each command, encode
 * them and cut the reply to the allocation length. The physical report also asks the device
 * directory, so its content can change between two commands although the stored list does not.
 */
#include "sim/storage/ciss_lun_reports.h"

#include <nlohmann/json.hpp>

#include <string>

#include "sim/storage/bytes.h"
#include "sim/storage/enclosure_model.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kReportLogicalLuns = 0xC2;
constexpr std::uint8_t kReportPhysicalLuns = 0xC3;
constexpr std::uint8_t kReportLogicalLunsSis = 0xC4;
constexpr std::uint8_t kExtendedLogical = 0x01;
constexpr std::uint8_t kExtendedPhysical = 0x02;
// Comes to 16127. cissDriveLun adds 256 and keeps 14 bits, so the last number it can hold is 16383
// - 256.
constexpr std::uint16_t kMaxDriveNumber = 0x3F * 256 + 255 - 256;

// Big-endian, unlike the little-endian numbers inside the logical LUN addresses: a length of 48
// becomes 00 00 00 30.
void putListLength(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The header and the room for count entries of the given size.
std::vector<std::uint8_t> reportHeader(std::size_t count, std::size_t entrySize, std::uint8_t format) {
    // The zero fill matters: the physical encoder never writes bytes 8 to 15 and 18 to 23 of an
    // extended entry. Two extended entries give 56 bytes here and a list length of 48, as the
    // header does not count itself.
    std::vector<std::uint8_t> reply(8 + count * entrySize, 0);
    putListLength(reply.data(), static_cast<std::uint32_t>(count * entrySize));
    reply[4] = format;
    return reply;
}

// Adds n to the big-endian number in the last eight bytes.
template <std::size_t N>
void addToTail(std::array<std::uint8_t, N>& bytes, std::uint64_t n) {
    // Runs from the last byte towards the front and stops once no carry is left. Adding 1 to a
    // tail ending in 00 FF makes the last byte 00 and carries 1 into the one before, giving 01 00.
    // A carry out of the eighth byte is dropped, so the leading bytes stay as they were. N must be
    // at least 8.
    for (std::size_t i = N; i-- > N - 8 && n;) {
        n += bytes[i];
        bytes[i] = static_cast<std::uint8_t>(n);
        n >>= 8;
    }
}

constexpr std::pair<const char*, std::uint8_t> kTypes[] = {
    {"sata", kCissSataDrive}, {"sas", kCissSasDrive},          {"nvme", kCissNvmeDrive},
    {"expander", kCissExpander}, {"sep", kCissSep}, {"externalController", kCissExternalController},
};

// A missing type means a SAS drive. A known name gives its code; a JSON number, or a text that
// starts with a digit, goes on to wholeNumber with the range 0 to 255.
std::uint8_t readType(ScenarioObject& e) {
    const nlohmann::json* type = e.raw("type");
    if (!type) return kCissSasDrive;
    if (type->is_string()) {
        std::string text = type->get<std::string>();
        for (const auto& [name, value] : kTypes)
            if (text == name) return value;
        // The empty text is tested first, so text[0] is read from a text that has a character.
        if (text.empty() || text[0] < '0' || text[0] > '9')
            e.fail("type", "is \"" + text +
                               "\", not one of \"sata\", \"sas\", \"nvme\", \"expander\", \"sep\", "
                               "\"externalController\" or a number");
    }
    return static_cast<std::uint8_t>(ScenarioObject::wholeNumber(*type, e.memberPath("type"), 0, 255));
}

// Appends count LUNs that share one type and one set of flags. The address comes from "lunAddress"
// as it stands, or is built from "number" in the form that the device type asks for.
void readPhysical(ScenarioObject e, std::vector<CissPhysicalLun>& out) {
    CissPhysicalLun lun;
    lun.deviceType = readType(e);
    if (e.flag("tape", false)) lun.deviceFlags |= 0x01;
    auto raw = readEightBytes(e, "lunAddress");
    unsigned count = e.number<unsigned>("count", 1, 1, kMaxDriveNumber + 1u);
    // A literal address names a single LUN, so a number or a count above 1 would contradict it.
    if (raw) {
        if (e.has("number")) e.fail("number", "cannot stand beside \"lunAddress\"");
        if (count != 1) e.fail("count", "cannot stand beside \"lunAddress\"");
        lun.lun = *raw;
        out.push_back(lun);
    } else if (lun.deviceType == kCissExternalController) {
        auto number = e.requiredNumber<unsigned>("number", 0, 255);
        // Keeps the cast below from wrapping to 0. Number 250 with count 6 ends at 255 and passes;
        // count 7 is refused.
        if (number + count - 1 > 255) e.fail("count", "takes the numbers past 255");
        for (unsigned i = 0; i < count; ++i) {
            lun.lun = cissExternalControllerLun(static_cast<std::uint8_t>(number + i));
            out.push_back(lun);
        }
    } else {
        auto number = e.requiredNumber<unsigned>("number", 0, kMaxDriveNumber);
        if (number + count - 1 > kMaxDriveNumber)
            e.fail("count", "takes the numbers past " + std::to_string(kMaxDriveNumber));
        for (unsigned i = 0; i < count; ++i) {
            lun.lun = cissDriveLun(static_cast<std::uint16_t>(number + i));
            out.push_back(lun);
        }
    }
    e.finish();
}

// Appends count volumes with consecutive numbers. A given identifier belongs to the first of them
// and the later ones are derived from it; without one each volume gets the default for its number.
void readLogical(ScenarioObject e, std::vector<CissLogicalLun>& out) {
    bool external = e.flag("external", false);
    auto raw = readEightBytes(e, "lunAddress");
    auto identifier = readHexBytes(e, "identifier", 16);
    unsigned count = e.number<unsigned>("count", 1, 1, 65536);
    unsigned number = 0;
    if (raw) {
        if (e.has("number")) e.fail("number", "cannot stand beside \"lunAddress\"");
        if (e.has("external")) e.fail("external", "cannot stand beside \"lunAddress\"");
        if (count != 1) e.fail("count", "cannot stand beside \"lunAddress\"");
        // The default identifier still needs a number, so it is taken back out of the literal
        // address, low byte first.
        number = (*raw)[0] | (*raw)[1] << 8;
    } else {
        number = e.requiredNumber<unsigned>("number", 0, 65535);
        // Past 65535 the 16-bit casts below would wrap and repeat the addresses of low numbers.
        if (number + count - 1 > 65535) e.fail("count", "takes the numbers past 65535");
    }
    for (unsigned i = 0; i < count; ++i) {
        CissLogicalLun lun;
        lun.lun = raw ? *raw : cissLogicalLun(static_cast<std::uint16_t>(number + i), external);
        if (identifier) {
            for (std::size_t b = 0; b < 16; ++b) lun.identifier[b] = (*identifier)[b];
            // Keeps the identifiers of one entry distinct: with a last byte of 10h and a count of
            // 3 they end in 10h, 11h and 12h.
            addToTail(lun.identifier, i);
        } else {
            lun.identifier = cissDefaultLogicalLun(static_cast<std::uint16_t>(number + i), external).identifier;
        }
        out.push_back(lun);
    }
    e.finish();
}

}  // namespace

// Drive 300 becomes 556, or 22Ch, which gives 2Ch in byte 6 and 42h in byte 7. Numbers above 16127
// would lose their high bits here; readPhysical refuses them beforehand.
LunAddress cissDriveLun(std::uint16_t number) {
    unsigned value = number + 256u;
    LunAddress lun{};
    lun[6] = static_cast<std::uint8_t>(value);
    lun[7] = static_cast<std::uint8_t>(0x40 | ((value >> 8) & 0x3F));
    return lun;
}

LunAddress cissExternalControllerLun(std::uint8_t number) {
    LunAddress lun{};
    lun[0] = number;
    return lun;
}

LunAddress cissLogicalLun(std::uint16_t number, bool external) {
    LunAddress lun{};
    lun[0] = static_cast<std::uint8_t>(number);
    lun[1] = static_cast<std::uint8_t>(number >> 8);
    lun[3] = 0x40;
    lun[4] = external ? 1 : 0;
    return lun;
}

CissLogicalLun cissDefaultLogicalLun(std::uint16_t number, bool external) {
    CissLogicalLun lun;
    lun.lun = cissLogicalLun(number, external);
    lun.identifier = {0x60, 0x00, 0xB5, 0xA0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(external ? 1 : 0)};
    // The number goes in big-endian, the reverse of its order in the address. It is at most 65535
    // and the tail is zero there, so it reaches bytes 14 and 15 and leaves the external flag in
    // byte 11 alone.
    addToTail(lun.identifier, number);
    return lun;
}

std::vector<std::uint8_t> encodeReportPhysicalLuns(const std::vector<CissPhysicalLun>& luns, bool extended) {
    std::size_t size = extended ? 24 : 8;
    std::vector<std::uint8_t> reply = reportHeader(luns.size(), size, extended ? kExtendedPhysical : 0);
    for (std::size_t i = 0; i < luns.size(); ++i) {
        std::uint8_t* entry = reply.data() + 8 + i * size;
        std::copy(luns[i].lun.begin(), luns[i].lun.end(), entry);
        // A basic entry ends after the address, so the type and flags would land in later entries
        // or beyond the reply.
        if (!extended) continue;
        entry[16] = luns[i].deviceType;
        entry[17] = luns[i].deviceFlags;
    }
    return reply;
}

std::vector<std::uint8_t> encodeReportLogicalLuns(const std::vector<CissLogicalLun>& luns, bool extended) {
    std::size_t size = extended ? 24 : 8;
    std::vector<std::uint8_t> reply = reportHeader(luns.size(), size, extended ? kExtendedLogical : 0);
    for (std::size_t i = 0; i < luns.size(); ++i) {
        std::uint8_t* entry = reply.data() + 8 + i * size;
        std::copy(luns[i].lun.begin(), luns[i].lun.end(), entry);
        if (extended) std::copy(luns[i].identifier.begin(), luns[i].identifier.end(), entry + 8);
    }
    return reply;
}

CissLunLists readCissLunLists(ScenarioObject& entry, std::uint16_t configuredLogicalDrives) {
    CissLunLists lists;
    for (ScenarioObject& e : entry.objects("physicalLuns")) readPhysical(e, lists.physical);
    // Tests for the member rather than for an empty result: once "logicalLuns" is present, the
    // configured drives are not added.
    if (entry.has("logicalLuns")) {
        for (ScenarioObject& e : entry.objects("logicalLuns")) readLogical(e, lists.logical);
    } else {
        for (std::uint16_t n = 0; n < configuredLogicalDrives; ++n)
            lists.logical.push_back(cissDefaultLogicalLun(n, false));
    }
    return lists;
}

void addReportLunsHandlers(RaidControllerModel& controller) {
    auto report = [](std::uint8_t extendedFormat) {
        // The format is captured by value because the handler outlives the call that made it.
        return [extendedFormat](RaidControllerModel& c, ScsiExchange& e) {
            // Comes before any other read of the CDB, since the format is in byte 1 and the
            // allocation length in bytes 6 to 9.
            if (e.cdb.size() < 12) {
                invalidFieldInCdb(e, 0);
                return;
            }
            std::uint8_t format = e.cdb[1];
            // Format 0 is open to all three commands, and beyond it each takes just its own code:
            // C3h takes 2, while C2h and C4h take 1.
            if (format != 0 && format != extendedFormat) {
                invalidFieldInCdb(e, 1);
                return;
            }
            const CissLunLists& luns = c.state().luns;
            if (extendedFormat == kExtendedPhysical) {
                // An enclosure processor that is off the bus after its reset is not listed.
                std::vector<CissPhysicalLun> listed;
                for (const CissPhysicalLun& lun : luns.physical) {
                    PlacedDevice* placed = c.devices().byLun(lun.lun.data());
                    // A LUN with no placed device, or with one of another kind, gives null here
                    // and stays listed.
                    auto* sep = placed != nullptr ? dynamic_cast<SepEnclosure*>(placed->scsi.get()) : nullptr;
                    if (sep == nullptr || sep->listedInReport()) listed.push_back(lun);
                }
                e.dataIn = encodeReportPhysicalLuns(listed, format != 0);
            } else {
                e.dataIn = encodeReportLogicalLuns(luns.logical, format != 0);
            }
            // As much of the list as the allocation length takes; the
            // header still tells how long the whole list is.
            std::uint32_t allocation = be32(&e.cdb[6]);
            // Has to follow the encoding, which sets the length. Three basic entries make 32
            // bytes; an allocation of 16 leaves the header and one entry, with the header still
            // saying 24.
            if (e.dataIn.size() > allocation) e.dataIn.resize(allocation);
        };
    };
    controller.setScsiHandler(kReportPhysicalLuns, report(kExtendedPhysical));
    controller.setScsiHandler(kReportLogicalLuns, report(kExtendedLogical));
    controller.setScsiHandler(kReportLogicalLunsSis, report(kExtendedLogical));
}

}  // namespace sim::storage
