// Key records (73h), backplane information (5Ch) and the PHY section of
// identify physical drive (15h).
#include "sim/storage/bmic_inventory.h"

#include <cstdio>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

// Scenario entries are read into a ControllerInventory, and BMIC handlers later encode that stored
// state into replies. The encoders copy texts and lists without checking their size, so they
// depend on the limits the readers enforce beforehand. Key records and backplanes get replies of
// their own, while the PHY data is written over the reply of whichever 15h handler the table held
// at registration. Handlers that build the identify reply therefore have to be added to the table
// first.
constexpr std::size_t kKeyRecordsLength = 1044;
constexpr std::size_t kKeyRecordLength = 130;
// (1044 - 4) / 130 gives exactly 8 records, with no bytes left over.
constexpr std::size_t kMaxKeyRecords = (kKeyRecordsLength - 4) / kKeyRecordLength;
// The item list may fill bytes 36 to 71 of a record, well short of the entry date at 104.
constexpr std::size_t kItemListLength = 36;

constexpr std::size_t kBackplaneInfoLength = 4096;
constexpr std::size_t kBackplaneEntryLength = 117;
// 32 entries end at 4 + 32 * 117 = 3748, inside the 4096-byte reply.
constexpr std::size_t kMaxBackplanes = 32;

// The one-byte maximum rate table at 2031 runs right up to the physical rate table at 2287, so a
// 257th PHY would spill into it.
constexpr std::size_t kPhyTableEntries = 256;

// The value width of a key item type (the licence item table).
std::size_t keyItemWidth(std::uint8_t type) {
    // Types 1 to 11, the range readLicenceKey accepts, each have a width here; the 0 is for other
    // values.
    switch (type) {
    case 1: case 3: case 4: case 10: return 1;
    case 2: case 5: case 7: case 8: case 9: case 11: return 2;
    case 6: return 3;
    default: return 0;
    }
}

// One 130-byte key record: feature name (8), key text, item list at 36,
// entry date at 104 (day, month, u16 year), status flags at 128.
std::vector<std::uint8_t> encodeKeyRecord(const LicenceKeyRecord& k) {
    std::vector<std::uint8_t> record(kKeyRecordLength, 0);
    std::copy(k.feature.begin(), k.feature.end(), record.begin());  // 8 characters, no NUL needed
    // A key of the full 27 characters ends at byte 34, so byte 35 stays zero before the item list.
    std::copy(k.key.begin(), k.key.end(), record.begin() + 8);
    std::size_t at = 36;
    for (const LicenceKeyItem& item : k.items) {
        const std::size_t width = keyItemWidth(item.type);
        record[at] = item.type;
        record[at + 1] = static_cast<std::uint8_t>(width);
        // Type 2 carries characters instead of a number; a text shorter than two leaves zeros
        // behind it.
        if (item.type == 2) {
            std::copy(item.text.begin(), item.text.end(), record.begin() + static_cast<std::ptrdiff_t>(at + 2));
        } else {
            // Low byte first: a type 6 value of 0x012345 is stored as 45 23 01.
            for (std::size_t b = 0; b < width; ++b) record[at + 2 + b] = static_cast<std::uint8_t>(item.value >> (8 * b));
        }
        // An item takes a type byte, a width byte and its value, so a type 1 item at 36 puts the
        // next one at 39.
        at += 2 + width;
    }
    record[104] = k.day;
    record[105] = k.month;
    putLe16(&record[106], k.year);
    putLe16(&record[128], k.statusFlags);
    return record;
}

// The caller must pass no more than kMaxKeyRecords keys, which readControllerInventory checks; the
// copy below has no bound of its own.
std::vector<std::uint8_t> encodeKeyRecords(const std::vector<LicenceKeyRecord>& keys) {
    std::vector<std::uint8_t> reply(kKeyRecordsLength, 0);
    // The header counts bytes, not records: two keys give 260.
    putLe16(&reply[0], static_cast<std::uint16_t>(keys.size() * kKeyRecordLength));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::vector<std::uint8_t> record = encodeKeyRecord(keys[i]);
        std::copy(record.begin(), record.end(), reply.begin() + static_cast<std::ptrdiff_t>(4 + kKeyRecordLength * i));
    }
    return reply;
}

// A character field of its full width, blank-padded.
void putPadded(std::uint8_t* at, std::size_t width, const std::string& text) {
    // Blanks go in first so that they remain behind a shorter text. The text must already fit the
    // width, as limitedText ensures for backplane names.
    std::fill(at, at + width, ' ');
    std::copy(text.begin(), text.end(), at);
}

// An empty list is valid and gives a zeroed reply with a count of 0, which the 5Ch handler uses
// for an unknown SEP.
std::vector<std::uint8_t> encodeBackplaneInfo(const std::vector<UbmBackplaneEntry>& entries) {
    std::vector<std::uint8_t> reply(kBackplaneInfoLength, 0);
    reply[1] = static_cast<std::uint8_t>(entries.size());
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const UbmBackplaneEntry& e = entries[n];
        // Entry 0 starts at byte 4, entry 1 at 121.
        std::uint8_t* entry = &reply[4 + kBackplaneEntryLength * n];
        entry[0] = e.instance;
        entry[1] = e.versionMajor;
        entry[2] = e.versionMinor;
        entry[3] = e.programmingCaps;
        entry[4] = e.box;
        entry[5] = e.bays;
        putLe16(entry + 6, e.pciVendor);
        putLe32(entry + 8, e.deviceCode);
        putPadded(entry + 12, 40, e.productId);
        putPadded(entry + 52, 32, e.productPartNumber);
        putPadded(entry + 84, 32, e.boardPartNumber);
        entry[116] = e.flashStatus;
    }
    return reply;
}

void putPhySection(std::vector<std::uint8_t>& reply, const PhyReport& report) {
    // The last table ends at 2287 + 256 = 2543, so a shorter reply is extended with zeros before
    // anything is written. Bytes already there are kept, and a longer reply is not cut.
    if (reply.size() < 2287 + kPhyTableEntries) reply.resize(2287 + kPhyTableEntries, 0);
    // Without a device type in the scenario, byte 120 stays as the earlier identify handler set
    // it.
    if (report.deviceType) reply[120] = *report.deviceType;
    putLe16(&reply[194], static_cast<std::uint16_t>(report.phys.size()));
    for (std::size_t p = 0; p < report.phys.size(); ++p) {
        const PhyEntry& phy = report.phys[p];
        // FFh marks a PHY with nothing attached; readPhy limits attached types to FEh so that the
        // two cannot be confused. The index and rates of such a PHY are reported as 0 whatever the
        // scenario gave.
        reply[196 + p] = phy.attached ? phy.attachedType : 0xFF;
        putLe16(&reply[708 + 2 * p], phy.attached ? phy.bmicIndex : 0);
        reply[1224 + p] = phy.attached ? phy.negotiated : 0;
        reply[2031 + p] = phy.attached ? phy.maximum : 0;
        reply[2287 + p] = phy.attached ? phy.physical : 0;
    }
}

// A NUL is refused because fields such as the feature name are zero-filled, where it would look
// like the end of the text.
std::string limitedText(ScenarioObject& o, std::string_view name, std::size_t width) {
    std::string text = o.text(name);
    if (text.size() > width) o.fail(name, "has more than " + std::to_string(width) + " characters");
    if (text.find('\0') != std::string::npos) o.fail(name, "holds a NUL character");
    return text;
}

LicenceKeyRecord readLicenceKey(ScenarioObject& o) {
    LicenceKeyRecord k;
    k.feature = limitedText(o, "feature", 8);
    k.key = limitedText(o, "key", 27);
    const std::string entered = o.text("entered", "2020-01-01");
    unsigned year = 0, month = 0, day = 0;
    // The limits are those of the record's 16-bit year and 8-bit month and day, so the casts below
    // lose nothing.
    if (std::sscanf(entered.c_str(), "%u-%u-%u", &year, &month, &day) != 3 || year > 65535 || month > 255 ||
        day > 255)
        o.fail("entered", "is not a date \"year-month-day\"");
    k.year = static_cast<std::uint16_t>(year);
    k.month = static_cast<std::uint8_t>(month);
    k.day = static_cast<std::uint8_t>(day);
    k.statusFlags = o.number<std::uint16_t>("statusFlags", 0);
    std::size_t listed = 0;
    for (ScenarioObject& i : o.objects("items")) {
        LicenceKeyItem item;
        item.type = i.requiredNumber<std::uint8_t>("type", 1, 11);
        const std::size_t width = keyItemWidth(item.type);
        // The largest value follows from the width: 255 for one byte, 16777215 for three. Widths
        // stay at 3 or less, which keeps the shift within 32 bits.
        if (item.type == 2)
            item.text = limitedText(i, "text", 2);
        else
            item.value = i.requiredNumber<std::uint32_t>("value", 0, (1u << (8 * width)) - 1);
        i.finish();
        // The two header bytes count too: twelve one-byte items fill the 36 bytes exactly, while
        // an eighth type 6 item would reach 40.
        listed += 2 + width;
        if (listed > kItemListLength) o.fail("items", "do not fit in the 36-byte item list");
        k.items.push_back(item);
    }
    o.finish();
    return k;
}

// Members left out keep the defaults of UbmBackplaneEntry. The caller reads "sep" from the same
// object and calls finish itself.
UbmBackplaneEntry readBackplane(ScenarioObject& o) {
    UbmBackplaneEntry e;
    e.instance = o.number<std::uint8_t>("instance", e.instance);
    e.versionMajor = o.number<std::uint8_t>("versionMajor", e.versionMajor);
    e.versionMinor = o.number<std::uint8_t>("versionMinor", e.versionMinor);
    e.programmingCaps = o.number<std::uint8_t>("programmingCaps", e.programmingCaps);
    e.box = o.number<std::uint8_t>("box", e.box);
    e.bays = o.number<std::uint8_t>("bays", e.bays);
    e.pciVendor = o.number<std::uint16_t>("pciVendor", e.pciVendor);
    e.deviceCode = o.number<std::uint32_t>("deviceCode", e.deviceCode);
    e.productId = limitedText(o, "productId", 40);
    e.productPartNumber = limitedText(o, "productPartNumber", 32);
    e.boardPartNumber = limitedText(o, "boardPartNumber", 32);
    e.flashStatus = o.number<std::uint8_t>("flashStatus", e.flashStatus);
    return e;
}

PhyEntry readPhy(ScenarioObject& o) {
    PhyEntry phy;
    phy.attached = o.flag("attached", true);
    phy.attachedType = o.number<std::uint8_t>("attachedType", phy.attachedType, 0, 0xFE);
    phy.bmicIndex = o.number<std::uint16_t>("bmicIndex", phy.bmicIndex);
    phy.negotiated = o.number<std::uint8_t>("negotiatedRate", phy.negotiated);
    phy.maximum = o.number<std::uint8_t>("maximumRate", phy.maximum);
    phy.physical = o.number<std::uint8_t>("physicalRate", phy.physical);
    o.finish();
    return phy;
}

}  // namespace

ControllerInventory readControllerInventory(ScenarioObject& entry) {
    ControllerInventory inventory;
    for (ScenarioObject& k : entry.objects("licenceKeys")) inventory.licenceKeys.push_back(readLicenceKey(k));
    if (inventory.licenceKeys.size() > kMaxKeyRecords)
        entry.fail("licenceKeys", "lists more than the " + std::to_string(kMaxKeyRecords) + " records a reply holds");
    for (ScenarioObject& b : entry.objects("ubmBackplanes")) {
        // The first entry for a SEP creates its list; later ones with the same number are
        // appended, so the reply keeps scenario order.
        auto& list = inventory.ubmBackplanes[b.requiredNumber<std::uint32_t>("sep")];
        list.push_back(readBackplane(b));
        b.finish();
        if (list.size() > kMaxBackplanes) entry.fail("ubmBackplanes", "lists more than 32 backplanes for one SEP");
    }
    for (ScenarioObject& r : entry.objects("phyReports")) {
        const auto device = r.requiredNumber<std::uint16_t>("device");
        // This has to come before the subscript below, which creates the entry and would make
        // every device look listed already.
        if (inventory.phyReports.count(device)) r.fail("device", "names a device listed before");
        PhyReport& report = inventory.phyReports[device];
        report.deviceType = r.optionalNumber<std::uint8_t>("deviceType");
        for (ScenarioObject& p : r.objects("phys")) report.phys.push_back(readPhy(p));
        if (report.phys.size() > kPhyTableEntries) r.fail("phys", "lists more than 256 PHYs");
        r.finish();
    }
    return inventory;
}

void addBmicInventoryHandlers(BmicHandlerTable& table) {
    table.add(0x73, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        exchange.dataIn = encodeKeyRecords(c.state().inventory.licenceKeys);
    });
    table.add(0x5C, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        const auto& all = c.state().inventory.ubmBackplanes;
        // The whole block field is the SEP's number. An unknown one is answered with an empty list
        // instead of an error.
        auto found = all.find(cdb.block);
        exchange.dataIn = encodeBackplaneInfo(found != all.end() ? found->second : std::vector<UbmBackplaneEntry>());
    });
    // The earlier 15h handler is copied before the new one is added, so the lambda owns it and
    // does not depend on the table entry.
    const BmicHandler* existing = table.find(0x15);
    BmicHandler identify = existing != nullptr ? *existing : BmicHandler();
    table.add(0x15, [identify](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (identify)
            identify(c, cdb, exchange);
        else
            invalidFieldInCdb(exchange, 6);
        // Only a successful read has an identify reply to extend; a refusal is passed on
        // untouched.
        if (exchange.status != kScsiGood || !cdb.read) return;
        // The top byte of the block field is the low half of the number: block 05000000h with
        // drive byte 1 means device 0105h, or 261.
        const auto device = static_cast<std::uint16_t>((cdb.block >> 24) | cdb.driveByte << 8);
        const auto& reports = c.state().inventory.phyReports;
        auto report = reports.find(device);
        if (report != reports.end()) putPhySection(exchange.dataIn, report->second);
    });
}

}  // namespace sim::storage
