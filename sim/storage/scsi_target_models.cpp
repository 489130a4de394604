/*
 * Turns the JSON entries of a scenario into SCSI target models. makeScsiTargetModel() picks a
 * config parser by the entry's "kind", builds the model from the config it returns, then adds the
 * faults read by scsiFaultFrom(). The parsers start from a default config and overwrite the
 * members that are present, using small value readers that check the JSON type. A bad value
 * throws, either through fail() or from the JSON library, and makeScsiTargetModel() puts the
 * target's name in front of the message. A parser called directly throws without that name.
 */
#include "sim/storage/scsi_target_models.h"

#include <stdexcept>

namespace sim::storage {
namespace {

using json = nlohmann::json;

// Being [[noreturn]], it lets number() and senseFormatIsDescriptor() end in a call to it with no
// return statement after.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Gives -1 for a character that is no hexadecimal digit, which hexBytes() can tell from the values
// 0 to 15.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal text (blanks allowed between bytes) to bytes.
Bytes hexBytes(const json& j, const std::string& member) {
    if (!j.is_string()) fail(member + " needs hexadecimal text");
    Bytes out;
    // The first digit of a pair waits here; -1 means none is waiting, since 0 is a real digit. For
    // "5D", 5 waits, then D completes the byte as 5 * 16 + 13 = 93.
    int high = -1;
    for (char c : j.get<std::string>()) {
        if (c == ' ') continue;
        int d = hexDigit(c);
        if (d < 0) fail(member + " needs hexadecimal text");
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // A digit still waiting has no partner, as in "5D7". Empty text passes and gives no bytes, so
    // a required size is for the caller to check, as hex64() does.
    if (high >= 0) fail(member + " needs an even number of hexadecimal digits");
    return out;
}

std::uint64_t hex64(const json& j, const std::string& member) {
    Bytes b = hexBytes(j, member);
    if (b.size() != 8) fail(member + " needs 16 hexadecimal digits");
    std::uint64_t v = 0;
    // The first byte ends up most significant: 01h followed by 02h gives 1 * 256 + 2 = 258. With
    // exactly 8 bytes nothing is shifted out of the 64 bits.
    for (std::uint8_t x : b) v = v << 8 | x;
    return v;
}

std::uint64_t number(const json& j, const std::string& member) {
    // The unsigned test comes first because a value above the signed 64-bit range would not
    // survive the conversion to int64_t. A fraction such as 1.5 is neither kind of integer and
    // ends in fail().
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0)) return j.get<std::uint64_t>();
    if (j.is_string()) {
        // stoull() throws on text that starts with no number or exceeds 64 bits. The empty handler
        // drops that exception, so control reaches fail() below and the message names the member.
        try {
            std::size_t used = 0;
            // Base 0 takes the base from the prefix, which gives JSON a way to write hexadecimal:
            // "0x10" is 16, "10" is 10 and "010" is octal 8.
            std::uint64_t v = std::stoull(j.get<std::string>(), &used, 0);
            // stoull() stops quietly at the first character it can't use. For "12x" it reports 2
            // used of 3, so the text is refused instead of being read as 12.
            if (used == j.get<std::string>().size()) return v;
        } catch (const std::exception&) {
        }
    }
    fail(member + " needs a non-negative number");
}

std::string text(const json& j, const std::string& member) {
    if (!j.is_string()) fail(member + " needs text");
    return j.get<std::string>();
}

// {"D0": "hex", ...}: pages or buffers by code.
std::map<std::uint8_t, Bytes> byCode(const json& j, const std::string& member) {
    if (!j.is_object()) fail(member + " needs an object of hexadecimal texts by code");
    std::map<std::uint8_t, Bytes> out;
    for (const auto& [key, value] : j.items()) {
        // The key is wrapped as JSON so that hexBytes() applies the same checks to it as to a
        // value.
        Bytes code = hexBytes(json(key), member + " code");
        if (code.size() != 1) fail(member + " codes are two hexadecimal digits");
        // Keys that differ as text can mean the same code, as "d0" and "D0" do; the one visited
        // later then replaces the other.
        out[code[0]] = hexBytes(value, member + "." + key);
    }
    return out;
}

// Members left out keep the defaults of DriveHealth. The contains() tests are needed for more than
// that: indexing a const JSON object by a missing key is undefined behaviour in this library.
DriveHealth healthFrom(const json& j) {
    DriveHealth h;
    if (!j.is_object()) fail("\"health\" needs an object");
    if (j.contains("powerOnMinutes")) h.powerOnMinutes = static_cast<std::uint32_t>(number(j["powerOnMinutes"], "health.powerOnMinutes"));
    if (j.contains("temperature")) h.temperature = static_cast<std::uint8_t>(number(j["temperature"], "health.temperature"));
    if (j.contains("percentageUsed")) h.percentageUsed = static_cast<std::uint8_t>(number(j["percentageUsed"], "health.percentageUsed"));
    if (j.contains("powerCycles")) h.powerCycles = static_cast<std::uint32_t>(number(j["powerCycles"], "health.powerCycles"));
    // With false or no member the exception codes stay at their defaults. A value that is not a
    // boolean makes get<bool>() throw the JSON library's own exception.
    if (j.contains("failurePredicted") && j["failurePredicted"].get<bool>()) {
        h.exceptionAsc = 0x5D;   // FAILURE PREDICTION THRESHOLD EXCEEDED
        h.exceptionAscq = 0x73;  // media, endurance limit met
    }
    return h;
}

// Without the member the answer is fixed format. Any text other than the two known words stops the
// load, so a misspelling can't pass as fixed.
bool senseFormatIsDescriptor(const json& entry) {
    if (!entry.contains("senseFormat")) return false;
    std::string format = text(entry["senseFormat"], "senseFormat");
    if (format == "descriptor") return true;
    if (format == "fixed") return false;
    fail("senseFormat is \"fixed\" or \"descriptor\"");
}

// A template, so the config types need only have members called name and descriptorSense.
// descriptorSense is assigned even when "senseFormat" is missing, which overrides any default the
// config type gives it.
template <class Config>
void commonMembers(const json& entry, Config& c) {
    if (entry.contains("name")) c.name = text(entry["name"], "name");
    c.descriptorSense = senseFormatIsDescriptor(entry);
}

}  // namespace

// Chooses the kind of fault by the first match: a true "noResponse", then "dataLength", then a
// status. Members of a later kind are ignored once an earlier one matches, so an entry with both
// "noResponse": true and "dataLength" becomes NoResponse. "cdb", "after" and "count" are read
// before that choice and apply to each kind.
ScsiFault scsiFaultFrom(const json& f) {
    if (!f.is_object()) fail("a fault needs an object");
    ScsiFault fault;
    if (f.contains("cdb")) fault.cdbPrefix = hexBytes(f["cdb"], "fault.cdb");
    if (f.contains("after")) fault.after = static_cast<int>(number(f["after"], "fault.after"));
    if (f.contains("count")) {
        // number() can't be used here because it turns down the JSON integer -1, which is a valid
        // count.
        if (!f["count"].is_number_integer() || f["count"].get<int>() < -1) fail("fault.count needs a number (-1: always)");
        fault.count = f["count"].get<int>();
    }
    // "noResponse": false counts as absent, and the entry goes on to the tests below.
    if (f.contains("noResponse") && f["noResponse"].get<bool>()) {
        fault.kind = ScsiFault::Kind::NoResponse;
        return fault;
    }
    if (f.contains("dataLength")) {
        fault.kind = ScsiFault::Kind::ShortData;
        fault.dataLength = static_cast<std::uint32_t>(number(f["dataLength"], "fault.dataLength"));
        return fault;
    }
    fault.kind = ScsiFault::Kind::Status;
    // The default lets an entry give just its "sense" and still mean a CHECK CONDITION.
    const json status = f.value("status", json("checkCondition"));
    // Text that is none of the three words still goes through number(), so "0x18" gives status 24.
    // An unknown word fails there.
    if (status.is_string()) {
        const std::string s = status.get<std::string>();
        if (s == "checkCondition") fault.status = kScsiCheckCondition;
        else if (s == "busy") fault.status = kScsiBusy;
        else if (s == "taskSetFull") fault.status = kScsiTaskSetFull;
        else fault.status = static_cast<std::uint8_t>(number(status, "fault.status"));
    } else {
        fault.status = static_cast<std::uint8_t>(number(status, "fault.status"));
    }
    // Tests the resulting byte, not the word, so a status written as 2 or "0x02" needs "sense" as
    // well.
    if (fault.status == kScsiCheckCondition) {
        if (!f.contains("sense")) fail("a CHECK CONDITION fault needs \"sense\": \"key/asc/ascq\"");
        const std::string t = text(f["sense"], "fault.sense");
        if (t.size() != 8 || t[2] != '/' || t[5] != '/') fail("fault.sense is \"KK/AA/QQ\" in hexadecimal");
        // Takes the slashes out before decoding: "05/24/00" becomes "052400" and gives key 05h,
        // code 24h, qualifier 00h.
        Bytes s = hexBytes(json(t.substr(0, 2) + t.substr(3, 2) + t.substr(6, 2)), "fault.sense");
        fault.sense = {s[0], s[1], s[2]};
    }
    return fault;
}

// Reads a SAS drive's entry over the defaults of SasDriveConfig. Members under names not listed
// here are not looked at, so a new setting needs its own line.
SasDriveConfig sasDriveConfigFrom(const json& e) {
    SasDriveConfig c;
    commonMembers(e, c);
    if (e.contains("vendor")) c.vendor = text(e["vendor"], "vendor");
    if (e.contains("product")) c.product = text(e["product"], "product");
    if (e.contains("revision")) c.revision = text(e["revision"], "revision");
    if (e.contains("serial")) c.serial = text(e["serial"], "serial");
    if (e.contains("logicalUnitName")) {
        c.logicalUnitName = hexBytes(e["logicalUnitName"], "logicalUnitName");
        // Checked inside the branch, so a default name from the config type is not held to these
        // two lengths.
        if (c.logicalUnitName.size() != 8 && c.logicalUnitName.size() != 16) fail("logicalUnitName needs 8 or 16 bytes");
    }
    if (e.contains("sasAddress")) c.sasAddress = hex64(e["sasAddress"], "sasAddress");
    if (e.contains("deviceName")) c.deviceName = hex64(e["deviceName"], "deviceName");
    if (e.contains("blocks")) c.geometry.blocks = number(e["blocks"], "blocks");
    if (e.contains("blockLength")) c.geometry.blockLength = static_cast<std::uint32_t>(number(e["blockLength"], "blockLength"));
    if (e.contains("physicalBlockExponent"))
        c.geometry.blocksPerPhysicalExponent = static_cast<std::uint8_t>(number(e["physicalBlockExponent"], "physicalBlockExponent"));
    if (e.contains("rotationRate")) c.rotationRate = static_cast<std::uint16_t>(number(e["rotationRate"], "rotationRate"));
    if (e.contains("writeCache")) c.writeCache = e["writeCache"].get<bool>();
    if (e.contains("health")) c.health = healthFrom(e["health"]);
    if (e.contains("vpdPages")) c.vpdPages = byCode(e["vpdPages"], "vpdPages");
    if (e.contains("readBuffers")) c.readBuffers = byCode(e["readBuffers"], "readBuffers");
    if (e.contains("firmwareCapacity")) c.firmwareCapacity = static_cast<std::uint32_t>(number(e["firmwareCapacity"], "firmwareCapacity"));
    if (e.contains("firmwareOffsetBoundary")) {
        c.firmwareOffsetBoundary = static_cast<std::uint32_t>(number(e["firmwareOffsetBoundary"], "firmwareOffsetBoundary"));
        // Subtracting 1 flips the lowest set bit and those below it, so the AND is zero for a
        // single set bit: 4096 & 4095 is 0, but 6 & 5 is 4. Zero needs its own test because its
        // AND is zero too.
        if (c.firmwareOffsetBoundary == 0 || (c.firmwareOffsetBoundary & (c.firmwareOffsetBoundary - 1)))
            fail("firmwareOffsetBoundary needs a power of two");
    }
    // Stands outside the "blockLength" branch and after the cast to 32 bits, so it judges the
    // value the drive will really use, default included.
    if (c.geometry.blockLength == 0) fail("blockLength needs a positive number");
    return c;
}

// Most members belong to the ATA drive inside the config and are written through the reference a;
// name, sense format and health go to the outer config. The limits at the end are tested on the
// finished config, so they cover defaults as well.
SataDriveConfig sataDriveConfigFrom(const json& e) {
    SataDriveConfig c;
    commonMembers(e, c);
    AtaDriveConfig& a = c.ata;
    if (e.contains("model")) a.model = text(e["model"], "model");
    if (e.contains("serial")) a.serial = text(e["serial"], "serial");
    if (e.contains("revision")) a.firmwareRevision = text(e["revision"], "revision");
    if (e.contains("worldWideName")) a.worldWideName = hex64(e["worldWideName"], "worldWideName");
    if (e.contains("sectors")) a.sectors = number(e["sectors"], "sectors");
    if (e.contains("logicalSectorSize")) a.logicalSectorSize = static_cast<std::uint32_t>(number(e["logicalSectorSize"], "logicalSectorSize"));
    if (e.contains("physicalSectorExponent"))
        a.sectorsPerPhysicalExponent = static_cast<std::uint8_t>(number(e["physicalSectorExponent"], "physicalSectorExponent"));
    if (e.contains("rotationRate")) a.rotationRate = static_cast<std::uint16_t>(number(e["rotationRate"], "rotationRate"));
    if (e.contains("writeCache")) a.writeCache = e["writeCache"].get<bool>();
    if (e.contains("firmwareCapacity")) a.firmwareCapacity = static_cast<std::uint32_t>(number(e["firmwareCapacity"], "firmwareCapacity"));
    if (e.contains("health")) c.health = healthFrom(e["health"]);
    // These are the widths of the ATA identify data fields. Longer text is refused here rather
    // than cut.
    if (a.model.size() > 40 || a.serial.size() > 20 || a.firmwareRevision.size() > 8)
        fail("model, serial and revision hold at most 40, 20 and 8 characters");
    // 4096 passes; 520 leaves a remainder of 8 and fails. Zero is divisible by 512, so it is the
    // lower bound that stops it.
    if (a.logicalSectorSize < 512 || a.logicalSectorSize % 512 != 0) fail("logicalSectorSize needs a multiple of 512");
    return c;
}

// Reads an enclosure's entry over the defaults of EnclosureConfig. The three page and buffer maps
// go through byCode(), so each needs an object keyed by two-digit codes, and an entry with an
// empty object replaces the default map with an empty one.
EnclosureConfig enclosureConfigFrom(const json& e) {
    EnclosureConfig c;
    commonMembers(e, c);
    if (e.contains("vendor")) c.vendor = text(e["vendor"], "vendor");
    if (e.contains("product")) c.product = text(e["product"], "product");
    if (e.contains("revision")) c.revision = text(e["revision"], "revision");
    if (e.contains("serial")) c.serial = text(e["serial"], "serial");
    if (e.contains("logicalUnitName")) c.logicalUnitName = hexBytes(e["logicalUnitName"], "logicalUnitName");
    if (e.contains("sasAddress")) c.sasAddress = hex64(e["sasAddress"], "sasAddress");
    if (e.contains("diagnosticPages")) c.diagnosticPages = byCode(e["diagnosticPages"], "diagnosticPages");
    if (e.contains("vpdPages")) c.vpdPages = byCode(e["vpdPages"], "vpdPages");
    if (e.contains("readBuffers")) c.readBuffers = byCode(e["readBuffers"], "readBuffers");
    if (e.contains("firmwareCapacity")) c.firmwareCapacity = static_cast<std::uint32_t>(number(e["firmwareCapacity"], "firmwareCapacity"));
    return c;
}

std::unique_ptr<ScsiDeviceModel> makeScsiTargetModel(const json& entry, StateStore* store) {
    if (!entry.is_object()) fail("a SCSI target needs an object");
    // Worked out before the try block so that both handlers can use it. A name that is not text
    // gives "?" here; the parser then reports the wrong type.
    const std::string label = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "?";
    try {
        if (!entry.contains("kind")) fail("needs \"kind\"");
        const std::string kind = text(entry["kind"], "kind");
        // Owns the model while the faults are read, so an exception from a bad fault also destroys
        // the model built so far.
        std::unique_ptr<ScsiDeviceModel> model;
        if (kind == "sasDrive") model = std::make_unique<SasDriveModel>(sasDriveConfigFrom(entry), store);
        else if (kind == "sataDrive") model = std::make_unique<SataDriveModel>(sataDriveConfigFrom(entry), store);
        else if (kind == "enclosure") model = std::make_unique<EnclosureModel>(enclosureConfigFrom(entry), store);
        else fail("kind \"" + kind + "\" is not sasDrive, sataDrive or enclosure");
        if (entry.contains("faults")) {
            if (!entry["faults"].is_array()) fail("\"faults\" needs an array");
            // Faults are added in the order of the array.
            for (const json& f : entry["faults"]) model->addFault(scsiFaultFrom(f));
        }
        return model;
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's exceptions don't derive from std::runtime_error, so they need a
        // handler of their own. Without it a wrong type met by get<bool>() would reach the caller
        // as another exception type and with no target name.
        throw std::runtime_error("SCSI target " + label + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("SCSI target " + label + ": " + e.what());
    }
}

}  // namespace sim::storage
