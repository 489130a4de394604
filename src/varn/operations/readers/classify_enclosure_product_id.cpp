/*
 * Reduces an enclosure's product id to the key of the family whose firmware it shares, and gives
 * the enclosure a marketing name. Both steps compare whole, blank-padded ids with fixed tables.
 * getEnclosureMarketingName tries the id itself first and turns to classifyEnclosureProductId only
 * when that finds no row. Classification runs under one process-wide mutex, while the marketing
 * table is built on first use and only read afterwards.
 */
#include "varn/operations/readers/classify_enclosure_product_id.h"

#include <cstring>
#include <map>

#include "platform/module_objects.h"
#include "varn/common/process_mutex.h"
#include "varn/core/device.h"

namespace Operations {
namespace {

struct FamilyMember {
    const char* productId;
    const char* familyKey;
};

// Product identifications (16 characters, blank-filled) that share the
// firmware of their family.
constexpr FamilyMember kFamilies[] = {
    {"KV EVAL BOARD 1 ", kInternalEnclosureFamilyKey},
    {"KV EVAL BOARD 2 ", kInternalEnclosureFamilyKey},
    {"KV SRV ENC 2U   ", kServerEnclosureFamilyKey},
    {"KV SRV ENC 4U   ", kServerEnclosureFamilyKey},
    {"KV SBLADE 2A    ", kStorageBladeFamilyKey},
    {"KV SBLADE 2B    ", kStorageBladeFamilyKey},
    {"KV DSHELF OLD 1 ", kOlderDiskShelfFamilyKey},
    {"KV DSHELF OLD 2 ", kOlderDiskShelfFamilyKey},
    {"KV ENC NEW 24   ", kNewerEnclosureFamilyKey},
    {"KV ENC NEW 12   ", kNewerEnclosureFamilyKey},
    {"KV SAS SW 12G A ", kSasSwitchFamilyKey},
    {"KV SAS SW 12G B ", kSasSwitchFamilyKey},
};

// Static initialisation in C++ happens once even if several threads make the first call together,
// so they all share one mutex.
Common::Synchronization::ProcessMutex& classificationLock() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Common::Synchronization::ProcessMutex& lock =
        platform::untilUnload(new Common::Synchronization::ProcessMutex());
    return lock;
}

struct MarketingRow {
    const char* productId;
    const char* name;
};

// The enclosure product table: 16-character product ids (one storage-blade
// key of 10) and their marketing names.
constexpr MarketingRow kMarketingRows[] = {
    {"KV ARRAY ENC 10 ", "Kavel StoreLine 10 Array Enclosure"},
    {"KV ARRAY ENC 14 ", "Kavel StoreLine 14 Array Enclosure"},
    {"KV ARRAY ENC 20 ", "Kavel StoreLine 20 Array Enclosure"},
    {"KV ARRAY ENC 24 ", "Kavel StoreLine 24 Array Enclosure"},
    {"KV ARRAY ENC 30 ", "Kavel StoreLine 30 Array Enclosure"},
    {"KV DISK ENC SYS ", "Kavel StoreLine Disk Enclosure System"},
    {"KV DSHELF OLD 1 ", "Kavel DiskShelf 12 LFF"},
    {"KV DS OLD 1 LFF ", "Kavel DiskShelf 12 LFF"},
    {"KV DSHELF OLD 2 ", "Kavel DiskShelf 25 SFF"},
    {"KV DS OLD 2 SFF ", "Kavel DiskShelf 25 SFF"},
    {kOlderDiskShelfFamilyKey, "Kavel DiskShelf 12 LFF / 25 SFF"},
    {"KV SAS EXP CARD ", "Kavel SAS Expander Card"},
    {kServerEnclosureFamilyKey, "Kavel StoreServer 4000 SAS Expander"},
    {"KV LARGE DENC 70", "Kavel DiskShelf 70 Large Enclosure"},
    {kStorageBladeFamilyKey, "Kavel StoreBlade 2"},
    {"KV SBLADE 3     ", "Kavel StoreBlade 3"},
    {"KV ENC NEW 24   ", "Kavel DiskShelf Gen2 24 SFF"},
    {"KV ENC NEW 12   ", "Kavel DiskShelf Gen2 12 LFF"},
    {"KV BLADE ENC    ", "Kavel Blade Enclosure"},
    {"KV COMPOSE STOR ", "Kavel Composable Storage Module"},
};

// Holds rows for product ids and for three family keys: older disk shelf, server enclosure and
// storage blade. The key rows serve the second lookup in getEnclosureMarketingName.
const std::map<std::string, std::string>& marketingTable() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    using Table = std::map<std::string, std::string>;
    static const Table& table = platform::untilUnload(new Table([] {
        Table rows;
        // emplace keeps the first row of an id, so a later duplicate would be ignored without
        // notice.
        for (const MarketingRow& row : kMarketingRows) rows.emplace(row.productId, row.name);
        return rows;
    }()));
    return table;
}

// The walk starts at the device itself and stops at the first one with a controller name. That one
// decides, even if a controller further up belongs to the wanted family. Reaching the top without
// a match gives false.
bool underOskelUlvaneController(const Common::shared_ptr<Core::Device>& device) {
    for (Common::shared_ptr<Core::Device> at = device; at; at = at->GetParent())
        if (at->hasAttribute("ATTR_NAME_CONTROLLER_NAME"))
            return at->hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE");
    return false;
}

}  // namespace

std::string classifyEnclosureProductId(const Common::shared_ptr<Core::Device>& device) {
    // Held until return, so it also covers the attribute reads and the walk up the parents.
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> hold(classificationLock());
    if (!device) return std::string();
    std::string key = device->getAttributeString("ATTR_NAME_PRODUCT_ID");
    // rfind with position 0 is a prefix test. An id with such a prefix under another controller
    // falls through and is returned unchanged, since no family row begins that way.
    if ((key.rfind("IE ", 0) == 0 || key.rfind("EE ", 0) == 0) && underOskelUlvaneController(device))
        return key[0] == 'I' ? kInternalEnclosureFamilyKey : kExternalEnclosureFamilyKey;
    // Nothing is trimmed, so an id that has lost its trailing blanks matches no row and comes back
    // as it is.
    for (const FamilyMember& member : kFamilies)
        if (key == member.productId) return member.familyKey;
    return key;
}

void getEnclosureMarketingName(Common::shared_ptr<Core::Device> enclosure) {
    if (!enclosure) return;
    // Stays in place when there is no product id or neither lookup succeeds. SAS switch ids end
    // here, because neither they nor their family key have a row.
    std::string name = "Storage Enclosure";
    if (enclosure->hasAttribute("ATTR_NAME_PRODUCT_ID")) {
        const auto& table = marketingTable();
        auto row = table.find(enclosure->getAttributeString("ATTR_NAME_PRODUCT_ID"));
        // The id comes first because its name can be more exact: an older disk shelf gets the name
        // of its own model, not the combined family name. A 2U server enclosure id has no row, so
        // it is named through kServerEnclosureFamilyKey.
        if (row == table.end()) row = table.find(classifyEnclosureProductId(enclosure));
        if (row != table.end()) name = row->second;
    }
    enclosure->setAttribute(Core::Attribute("ATTR_NAME_MARKETING_NAME", Core::AttributeValue(name)));
}

}  // namespace Operations
