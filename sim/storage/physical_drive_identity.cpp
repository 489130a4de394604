// The identity fields of IDENTIFY PHYSICAL DRIVE (BMIC 15h, little-endian):
// vendor (8 characters) at 12 and product (32) at 20, blank padded; serial
// number (40) at 52; firmware revision (8) at 92; stamp at 101; condition
// flags at 104; NCQ at 107 (bit 6 capable, bit 7 enabled); WWID (8 bytes)
// at 142; PHY count (16-bit) at 194; support code at 1221; extra flags
// (16-bit) at 1222: bit 6 unsupported configuration member, bits 9 and 10
// SMART trip; unique identifier (16 bytes) at 2015; unsupported reasons
// (16-bit) at 2558; connection numbers at 1947 to 1950 (FFh unused); long product identification (48 characters) at 2560.
#include "sim/storage/physical_drive_identity.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/scenario_bytes.h"

namespace sim::storage {
namespace {

// Copies at most width bytes and adds no terminator, so "ABC" in a field of 8 is followed by five
// blanks. The reply must already reach at + width, because nothing is resized here.
void putPadded(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    std::memset(&reply[at], ' ', width);
    std::memcpy(&reply[at], text.data(), std::min(text.size(), width));
}

// Text that is too long is an error here, not cut, so a scenario learns of it before a reply is
// encoded. The width counts bytes, so a non-ASCII character in UTF-8 uses more than one.
std::string checkedText(ScenarioObject& entry, std::string_view name, const std::string& fallback,
                        std::size_t width) {
    std::string text = entry.text(name, fallback);
    if (text.size() > width) entry.fail(name, "has more than " + std::to_string(width) + " characters");
    return text;
}

}  // namespace

// Many top-level members use the value already in id as their default, so what the caller filled
// in survives when the scenario is silent. Members of nested objects start from fixed defaults
// instead, and are touched only if their object is present. A few top-level ones, such as
// "sedFlags" and "foreignKeyId", also fall back to a fixed value and overwrite what was there.
void readPhysicalDriveIdentity(ScenarioObject& entry, PhysicalDriveIdentity& id) {
    id.vendor = checkedText(entry, "vendor", id.vendor, 8);
    id.product = checkedText(entry, "product", id.product, 32);
    id.longProduct = checkedText(entry, "longProduct", id.longProduct, 48);
    id.serialNumber = checkedText(entry, "serialNumber", id.serialNumber, 40);
    if (auto after = entry.optionalObject("serialAfter")) {
        id.serialAfter = checkedText(*after, "serialNumber", "", 40);
        // An empty text is treated like a missing one, so giving the object always requires a
        // serial number.
        if (id.serialAfter.empty()) after->fail("serialNumber", "is required");
        id.serialAfterReads = after->number<std::uint32_t>("reads", 0);
        after->finish();
    }
    id.firmwareRevision = checkedText(entry, "firmwareRevision", id.firmwareRevision, 8);
    // Without this member id.wwid keeps its value; if that is empty, putPhysicalDriveIdentity
    // makes one from the drive number.
    if (auto wwid = readHexBytes(entry, "wwid", 8)) id.wwid = *wwid;
    if (auto unique = readHexBytes(entry, "uniqueId", 16)) id.uniqueId = *unique;
    id.stamped = entry.flag("stamped", id.stamped);
    id.conditionFlags = entry.number<std::uint8_t>("conditionFlags", id.conditionFlags);
    std::string ncq = entry.text("ncq", "none");
    // "enabled" includes "capable": 0xC0 is bit 6 together with bit 7. With "none" the field is
    // not written and keeps its earlier value.
    if (ncq == "capable") id.ncq = 0x40;
    else if (ncq == "enabled") id.ncq = 0xC0;
    else if (ncq != "none") entry.fail("ncq", "is \"" + ncq + "\", not one of none, capable, enabled");
    id.phyCount = entry.number<std::uint16_t>("phyCount", id.phyCount);
    id.supportCode = entry.number<std::uint8_t>("supportCode", id.supportCode);
    id.smartTrip = entry.flag("smartTrip", id.smartTrip);
    id.unsupportedConfigMember = entry.flag("unsupportedConfigMember", id.unsupportedConfigMember);
    id.unsupportedReasons = entry.number<std::uint16_t>("unsupportedReasons", id.unsupportedReasons);
    if (auto wear = entry.optionalObject("gasGauge")) {
        id.gasGauge = true;
        id.gasGaugeHours = wear->number<std::uint16_t>("powerOnHours", 0);
        // Limited to 15 bits because putPhysicalDriveIdentity places the log-full flag in bit 15
        // of the same word.
        id.enduranceHundredths = wear->number<std::uint16_t>("enduranceUsedHundredths", 0, 0, 0x7FFF);
        id.wearLogFull = wear->flag("logFull", false);
        wear->finish();
    }
    if (auto auth = entry.optionalObject("authentication")) {
        id.driveAuthentication = auth->number<std::uint8_t>("drive", 128);
        id.carrierAuthentication = auth->number<std::uint8_t>("carrier", 0);
        id.carrierApplicationVersion = auth->number<std::uint8_t>("carrierApplicationVersion", 0);
        id.carrierBootloaderVersion = auth->number<std::uint8_t>("carrierBootloaderVersion", 0);
        auth->finish();
    }
    if (auto enc = entry.optionalObject("encryption")) {
        // Naming the object is enough to mark the drive as encrypted, unless the flag inside says
        // false.
        id.encrypted = enc->flag("encrypted", true);
        id.keyFlags = enc->number<std::uint8_t>("keyFlags", 0);
        id.keyName = checkedText(*enc, "keyName", "", 64);
        id.dataKeyFlags = enc->number<std::uint8_t>("dataKeyFlags", 0);
        enc->finish();
    }
    if (const nlohmann::json* modes = entry.raw("writeBufferModes")) {
        const char* const kModes[] = {"D", "E", "7", "5"};
        if (!modes->is_array()) entry.fail("writeBufferModes", "is not a list");
        for (const auto& m : *modes) {
            bool known = false;
            for (unsigned i = 0; i < 4; ++i)
                if (m.is_string() && m.get<std::string>() == kModes[i]) {
                    // The position in kModes picks the bit, from 2 for "D" to 5 for "5", so ["D",
                    // "7"] gives 0x04 | 0x10 = 0x14. A repeated mode changes nothing. Modes have
                    // to be strings: the number 7 is refused.
                    id.writeBufferModeBits |= 1u << (2 + i);
                    known = true;
                }
            if (!known) entry.fail("writeBufferModes", "names a mode that is not one of D, E, 7, 5");
        }
    }
    id.rpiCapable = entry.flag("rpiCapable", false);
    id.sedFlags = entry.number<std::uint32_t>("sedFlags", 0);
    id.foreignKeyId = checkedText(entry, "foreignKeyId", "", 32);
    id.resetForeignKeyId = checkedText(entry, "resetForeignKeyId", "", 32);
    if (auto oem = entry.optionalObject("oemData")) {
        id.oemSku = checkedText(*oem, "sku", "", 13);
        id.oemPartNumber = checkedText(*oem, "partNumber", "", 13);
        oem->finish();
    }
    if (auto mnp = entry.optionalObject("mnp")) {
        id.mnpServiceMinutes = mnp->number<std::uint32_t>("serviceMinutes", 0);
        id.mnpPredictiveFailures = mnp->number<std::uint32_t>("predictiveFailures", 0);
        id.mnpSectorsRead = mnp->number<std::uint64_t>("sectorsRead", 0);
        mnp->finish();
    }
    if (auto log = entry.optionalObject("nvmeLog")) {
        // Presence of the object switches the health log on; the vendor log needs its own flag.
        // Both end up as bits 18 and 19 of the word at 1932.
        id.healthLog = true;
        id.vendorLog = log->flag("vendorLog", false);
        id.criticalWarning = log->number<std::uint8_t>("criticalWarning", 0);
        id.compositeTemperature = log->number<std::uint16_t>("compositeTemperature", 0);
        id.availableSpare = log->number<std::uint8_t>("availableSpare", 100);
        id.percentageUsed = log->number<std::uint8_t>("percentageUsed", 0);
        id.dataUnitsRead = log->number<std::uint64_t>("dataUnitsRead", 0);
        id.powerOnHours = log->number<std::uint64_t>("powerOnHours", 0);
        id.physicalMediaUnitsWritten = log->number<std::uint64_t>("physicalMediaUnitsWritten", 0);
        id.vendorLogVersion = log->number<std::uint16_t>("vendorLogVersion", 0);
        log->finish();
    }
    if (auto loc = entry.optionalObject("location")) {
        id.port = checkedText(*loc, "port", "", 2);
        id.box = loc->number<std::uint8_t>("box", 0);
        id.bay = loc->number<std::uint8_t>("bay", 0);
        id.longBoxConnector = checkedText(*loc, "longBoxConnector", "", 8);
        loc->finish();
    }
    id.portMode = entry.number<std::uint8_t>("portMode", id.portMode);
    if (const nlohmann::json* paths = entry.raw("paths")) {
        // Eight is the limit because the reply keeps one bit per path in a single byte.
        if (!paths->is_array() || paths->size() > 8) entry.fail("paths", "is not a list of up to 8 paths");
        for (const auto& p : *paths) {
            if (!p.is_object()) entry.fail("paths", "holds an entry that is not an object");
            PhysicalDriveIdentity::Path path;
            path.connector = p.value("connector", std::string());
            path.longName = p.value("longName", std::string());
            if (path.connector.size() > 2 || path.longName.size() > 8)
                entry.fail("paths", "holds a connector over 2 or a long name over 8 characters");
            // Read in a wider type first, so that 256 is refused instead of being narrowed to 0.
            unsigned box = p.value("box", 0u);
            if (box > 255) entry.fail("paths", "holds a box over 255");
            path.box = static_cast<std::uint8_t>(box);
            path.failed = p.value("failed", false);
            // Paths are appended to those already in id, whereas "connectors" below replaces its
            // list.
            id.paths.push_back(path);
        }
    }
    id.activePath = entry.number<std::uint8_t>("activePath", id.activePath);
    if (auto san = entry.optionalObject("sanitize")) {
        id.sanitizeFlags = san->number<std::uint8_t>("flags", 0);
        id.overwriteTime = san->number<std::uint16_t>("overwriteTime", 0);
        id.blockEraseTime = san->number<std::uint16_t>("blockEraseTime", 0);
        id.cryptoScrambleTime = san->number<std::uint16_t>("cryptoScrambleTime", 0);
        id.sanitizeLock = san->number<std::uint8_t>("lock", 0);
        san->finish();
    }
    if (auto t = entry.optionalObject("temperatures")) {
        id.currentTemperature = t->number<std::uint8_t>("current", 0);
        id.temperatureThreshold = t->number<std::uint8_t>("threshold", 0);
        id.maximumTemperature = t->number<std::uint8_t>("maximum", 0);
        t->finish();
    }
    if (auto e = entry.optionalObject("eraseProgress")) {
        const auto status = e->number<std::uint16_t>("status", 0, 0, 7);
        const auto method = e->number<std::uint16_t>("method", 0, 0, 3);
        const auto pattern = e->number<std::uint16_t>("pattern", 0, 0, 7);
        const auto percent = e->number<std::uint16_t>("percent", 0, 0, 127);
        // Packs four fields into one word: status in bits 0 to 2, method in 3 and 4, pattern in 5
        // to 7, percent in 8 to 14. The ranges above keep them from overlapping. Status 1, method
        // 2, pattern 3 and percent 50 give 1 + 16 + 96 + 12800 = 0x3271.
        id.eraseProgress = static_cast<std::uint16_t>(status | method << 3 | pattern << 5 | percent << 8);
        e->finish();
    }
    if (const nlohmann::json* connectors = entry.raw("connectors")) {
        if (!connectors->is_array() || connectors->size() > 4) entry.fail("connectors", "is not a list of up to 4 numbers");
        // The old list is cleared even for an empty array, so [] makes all four bytes of the reply
        // read FFh.
        id.connectors.clear();
        for (const auto& n : *connectors) {
            if (!n.is_number_unsigned() || n.get<unsigned>() > 255) entry.fail("connectors", "holds a value that is not 0 to 255");
            id.connectors.push_back(static_cast<std::uint8_t>(n.get<unsigned>()));
        }
    }
}

void putPhysicalDriveIdentity(std::vector<std::uint8_t>& reply, const PhysicalDriveIdentity& id,
                              std::uint16_t number) {
    // Grows a short reply with zeros but never cuts a longer one. The last byte written below is
    // 2608, so the fixed offsets stay inside. Bytes the caller has already set survive where this
    // function ORs, writes on a condition or does not write.
    if (reply.size() < 3072) reply.resize(3072, 0);
    putPadded(reply, 12, 8, id.vendor);
    putPadded(reply, 20, 32, id.product);
    // Adding 100000 and dropping the first digit pads the number to five digits: drive 7 becomes
    // SIMD00007. The largest 16-bit number gives 165535, so the result keeps its length.
    std::string serial = id.serialNumber.empty() ? "SIMD" + std::to_string(100000 + number).substr(1) : id.serialNumber;
    putText(&reply[52], 40, serial);
    putZeroPadded(&reply[92], 8, id.firmwareRevision);
    reply[101] = id.stamped ? 1 : 0;
    reply[104] = id.conditionFlags;
    reply[107] = id.ncq;
    std::vector<std::uint8_t> wwid = id.wwid;
    // The last two bytes hold the drive number, high byte first, so drives without a configured
    // WWID still differ: number 258 ends in 01 02.
    if (wwid.empty()) wwid = {0x50, 0x0A, 0x5E, 0x10, 0x00, 0x00, static_cast<std::uint8_t>(number >> 8),
                              static_cast<std::uint8_t>(number)};
    std::copy(wwid.begin(), wwid.end(), reply.begin() + 142);
    // A count of 0 means not configured and leaves the bytes the caller put there.
    if (id.phyCount != 0) putLe16(&reply[194], id.phyCount);
    reply[1221] = id.supportCode;
    if (id.unsupportedConfigMember) reply[1222] |= 0x40;
    // Byte 1223 is the upper half of the 16-bit field at 1222, so 0x06 here sets its bits 9 and
    // 10.
    if (id.smartTrip) reply[1223] |= 0x06;
    std::vector<std::uint8_t> unique = id.uniqueId;
    // Uses the local wwid, which may be the generated one, so the identifier differs per drive as
    // well. An 8-byte WWID is followed by eight zeros.
    if (unique.empty()) {
        unique = wwid;
        unique.resize(16, 0);
    }
    std::copy(unique.begin(), unique.end(), reply.begin() + 2015);
    putLe16(&reply[2558], id.unsupportedReasons);
    for (std::size_t i = 0; i < 4; ++i) reply[1947 + i] = i < id.connectors.size() ? id.connectors[i] : 0xFF;
    // Bit 10 is also one of the bits that smartTrip sets. Both use OR, so neither clears the
    // other's mark.
    if (id.gasGauge) {
        reply[1223] |= 0x04;  // 1222 bit 10
        putLe16(&reply[1858], id.gasGaugeHours);
        // The low 15 bits carry the wear and bit 15 the full log: 1250 with a full log is 0x84E2.
        putLe16(&reply[1860], static_cast<std::uint16_t>(id.enduranceHundredths | (id.wearLogFull ? 0x8000 : 0)));
    }
    if (id.rpiCapable) reply[1223] |= 0x40;  // 1222 bit 14
    reply[1862] = id.driveAuthentication;
    reply[1863] = id.carrierAuthentication;
    reply[1864] = id.carrierApplicationVersion;
    reply[1865] = id.carrierBootloaderVersion;
    reply[1867] = id.keyFlags;
    // The name fills 1868 to 1931 and ends right before the flags word at 1932, so a wider field
    // would overwrite those flags.
    putPadded(reply, 1868, 64, id.keyName);
    reply[1938] = id.dataKeyFlags;
    // Reads the word back and ORs into it, which keeps bits set earlier by the caller. Encryption
    // is bit 1, the write buffer modes are bits 2 to 5.
    std::uint32_t misc = le32(&reply[1932]) | id.writeBufferModeBits | (id.encrypted ? 2u : 0u) |
                         (id.healthLog ? 1u << 18 : 0u) | (id.vendorLog ? 1u << 19 : 0u);
    putLe32(&reply[1932], misc);
    putLe32(&reply[2554], le32(&reply[2554]) | id.sedFlags);
    // Only signals that OEM data exists; encodeExtendedDriveData delivers the two texts.
    if (!id.oemSku.empty() || !id.oemPartNumber.empty()) reply[2608] = 1;
    putZeroPadded(&reply[112], 2, id.port);
    reply[114] = id.box;
    reply[115] = id.bay;
    putZeroPadded(&reply[2543], 8, id.longBoxConnector);
    reply[1946] = id.portMode;
    // The bound matters for the layout too: eight long names of 8 bytes from 1951 end at 2014,
    // just before the unique identifier at 2015. A ninth path would overwrite it.
    for (std::size_t i = 0; i < id.paths.size() && i < 8; ++i) {
        const auto& path = id.paths[i];
        // Each path sets its bit in exactly one of two maps, 1736 for working and 1737 for failed
        // paths. With path 0 working and path 1 failed they gain 0x01 and 0x02.
        reply[path.failed ? 1737 : 1736] |= static_cast<std::uint8_t>(1u << i);
        putZeroPadded(&reply[1739 + 2 * i], 2, path.connector);
        reply[1755 + i] = path.box;
        putZeroPadded(&reply[1951 + 8 * i], 8, path.longName);
    }
    reply[1738] = id.activePath;
    reply[1866] = id.sanitizeFlags;
    putLe16(&reply[1940], id.overwriteTime);
    putLe16(&reply[1942], id.blockEraseTime);
    putLe16(&reply[1944], id.cryptoScrambleTime);
    reply[2552] = id.sanitizeLock;
    reply[1792] = id.currentTemperature;
    reply[1793] = id.temperatureThreshold;
    reply[1794] = id.maximumTemperature;
    // The substitute fits the field: at most 8 + 1 + 32 = 41 of 48 characters when both texts come
    // through the reader.
    putPadded(reply, 2560, 48, id.longProduct.empty() ? id.vendor + " " + id.product : id.longProduct);
}

std::vector<std::uint8_t> encodeEraseProgress(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries,
                                              std::uint16_t maxPhysicalDrives) {
    constexpr std::size_t kTable = 32;
    // The reply holds 1024 bytes up to 496 drives, since 32 + 2 * 496 = 1024, and grows beyond
    // that: 1000 drives need 2032.
    std::vector<std::uint8_t> reply(std::max<std::size_t>(1024, kTable + 2u * maxPhysicalDrives), 0);
    putLe32(&reply[0], kTable);
    putLe32(&reply[4], 0);
    putLe16(&reply[8], maxPhysicalDrives);
    putLe16(&reply[10], 0);
    putLe32(&reply[16], kTable);
    for (const auto& [number, entry] : entries)
        if (number < maxPhysicalDrives) putLe16(&reply[kTable + 2u * number], entry);
    return reply;
}

std::vector<std::uint8_t> encodeNvmeLogPages(const PhysicalDriveIdentity& id) {
    // The NVMe SMART / health information log (log page 02h) in bytes 0 to
    // 511, little-endian; the vendor log in bytes 512 to 1023.
    std::vector<std::uint8_t> reply(1024, 0);
    reply[0] = id.criticalWarning;
    putLe16(&reply[1], id.compositeTemperature);
    reply[3] = id.availableSpare;
    reply[4] = 10;  // available spare threshold
    reply[5] = id.percentageUsed;
    // This threshold is fixed, so a scenario shows low spare capacity by lowering "availableSpare"
    // below 10.
    putLe32(&reply[32], static_cast<std::uint32_t>(id.dataUnitsRead));
    // The log page has 16 bytes for this counter and for the power-on hours. The model holds 64
    // bits, written as two 32-bit halves, and the upper eight bytes stay zero.
    putLe32(&reply[36], static_cast<std::uint32_t>(id.dataUnitsRead >> 32));
    putLe32(&reply[128], static_cast<std::uint32_t>(id.powerOnHours));
    putLe32(&reply[132], static_cast<std::uint32_t>(id.powerOnHours >> 32));
    putLe32(&reply[512], static_cast<std::uint32_t>(id.physicalMediaUnitsWritten));
    putLe32(&reply[516], static_cast<std::uint32_t>(id.physicalMediaUnitsWritten >> 32));
    putLe16(&reply[1006], id.vendorLogVersion);
    return reply;
}

std::vector<std::uint8_t> encodeMnpStatistics(const PhysicalDriveIdentity& id) {
    std::vector<std::uint8_t> reply(512, 0);
    putLe32(&reply[68], id.mnpServiceMinutes);
    // The 64-bit count is split with the low half first: 0x100000002 stores 2 at 72 and 1 at 76.
    putLe32(&reply[72], static_cast<std::uint32_t>(id.mnpSectorsRead));
    putLe32(&reply[76], static_cast<std::uint32_t>(id.mnpSectorsRead >> 32));
    putLe32(&reply[208], id.mnpPredictiveFailures);
    return reply;
}

std::vector<std::uint8_t> encodeExtendedDriveData(const PhysicalDriveIdentity& id) {
    std::vector<std::uint8_t> reply(26, 0);
    // The two fields of 13 bytes fill the reply exactly. A text of full length has no terminating
    // zero, so a reader has to go by the field width.
    std::memcpy(&reply[0], id.oemSku.data(), std::min<std::size_t>(id.oemSku.size(), 13));
    std::memcpy(&reply[13], id.oemPartNumber.data(), std::min<std::size_t>(id.oemPartNumber.size(), 13));
    return reply;
}

std::vector<std::uint8_t> encodeForeignKeyIdentifier(const PhysicalDriveIdentity& id, bool extended) {
    if (!extended) {
        // Sub-code 3: two 32-character identifiers.
        std::vector<std::uint8_t> reply(64, 0);
        // This form carries no lengths; shorter identifiers are followed by zeros, and one of 32
        // characters runs right up to the next field.
        std::memcpy(&reply[0], id.foreignKeyId.data(), std::min<std::size_t>(id.foreignKeyId.size(), 32));
        std::memcpy(&reply[32], id.resetForeignKeyId.data(), std::min<std::size_t>(id.resetForeignKeyId.size(), 32));
        return reply;
    }
    // Sub-code 7: two lengths, then the identifiers' bytes at 8 and 264.
    std::vector<std::uint8_t> reply(640, 0);
    putLe32(&reply[0], static_cast<std::uint32_t>(id.foreignKeyId.size()));
    putLe32(&reply[4], static_cast<std::uint32_t>(id.resetForeignKeyId.size()));
    // Copies the whole text without a cap and depends on the 32-character limit set in
    // readPhysicalDriveIdentity. An identifier over 256 bytes would run into the second one at
    // 264, so raising that limit means checking this layout as well.
    std::memcpy(&reply[8], id.foreignKeyId.data(), id.foreignKeyId.size());
    std::memcpy(&reply[264], id.resetForeignKeyId.data(), id.resetForeignKeyId.size());
    return reply;
}

}  // namespace sim::storage
