#include "varn/operations/flash/sep_product_tables.h"

#include <cstdlib>
#include <deque>

#include "platform/module_objects.h"
#include "varn/transport/capability_mask.h"
#include "varn/core/device.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"

namespace Operations {
namespace {

constexpr float kNoMinimumRow = -1.0f;

struct ProductRow {
    const char* key;
    FlashProductInfo info;
    float minimumRevision;  // kNoMinimumRow: no row in the minimum-revision table
    bool settleBeforeReset;
    bool sRecordImage;
    RediscoveryRule rediscovery;
    bool orderByDeviceNumber;
};

using R = RediscoveryRule;

// One row per product key, by group.
constexpr ProductRow kRows[] = {
    // SEP integrated in an older controller model.
    {"KV CTRL SEP A   ", {0x07, 0, 0, 0, 0x01}, 1.0f, false, false, R::None, false},
    // Internal expander of an older controller model.
    {"KV CTRL EXP B   ", {0x0E, 4096, 0, 0, 0x01}, 0.02f, false, false, R::None, false},
    // Older SAS expander card.
    {"KV SAS EXP 3G   ", {0x0E, 256, 0, 0, 0xFF}, 0.02f, false, false, R::None, false},
    // Blade SAS switches.
    {"KV BL SAS SW 3G ", {0x0E, 4096, 0, 0, 0xFF}, 0.02f, false, false, R::None, true},
    {"KV BL SAS SW 6G ", {0x0E, 4096, 0, 0, 0xFF}, 0.02f, false, false, R::None, true},
    // Two external disk shelves.
    {"KV DSHELF 12 LFF", {0xEF, 0, 135000, 0, 0xFF}, 1.2f, false, true, R::SameWwid, false},
    {"KV DSHELF 25 SFF", {0xEF, 0, 135000, 0, 0xFF}, 1.2f, false, true, R::SameWwid, false},
    // Directly attached server backplane and storage blade with raw images.
    {"KV SRV BP RAW 8 ", {0xEF, 0, 135000, 1, 0x01}, 0.02f, false, false, R::SameModel, false},
    {"KV SBLADE RAW   ", {0xEF, 0, 135000, 1, 0x01}, 0.02f, false, false, R::SameModel, false},
    // Directly attached backplanes and server with S-record images.
    {"KV SRV BP SR 12 ", {0xEF, 0, 255000, 1, 0x01}, 0.02f, false, true, R::SameWwid, false},
    {"KV SRV SR 2U    ", {0xEF, 0, 135000, 1, 0x01}, 1.2f, false, true, R::SameWwid, false},
    {"KV SRV BP SR 25 ", {0xEF, 0, 135000, 1, 0x01}, 0.02f, false, true, R::SameWwid, false},
    // Blade SAS pass-through module.
    {"KV BL SAS PT MOD", {0xEF, 0, 135000, 0, 0xFF}, 0.02f, false, true, R::SameWwid, true},
    // External array enclosure.
    {"KV EXT ARRAY ENC", {0xEF, 0, 375000, 0, 0xFF}, 0.02f, false, true, R::ShiftedWwid, false},
    // Large external disk enclosures.
    {"KV LG DENC 60   ", {0xEF, 0, 135000, 0, 0xFF}, 0.02f, true, false, R::SameWwid, false},
    {"KV LG DENC 70   ", {0xEF, 0, 135000, 0, 0xFF}, 0.02f, true, false, R::SameWwid, false},
    // Internal and external family keys.
    {kInternalEnclosureFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {kExternalEnclosureFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    // Server backplanes of one server generation.
    {"KV SRV G9 BP 1  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 2  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 3  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 4  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 5  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 6  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    {"KV SRV G9 BP 7  ", {0xEF, 0, 135000, 1, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    // The blade SAS expander, also the family key of a server-enclosure group.
    {kServerEnclosureFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.02f, true, false, R::SameWwid, false},
    // Storage-blade family key.
    {kStorageBladeFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.02f, false, false, R::SameWwid, false},
    // Disk-enclosure family key of older shelves: no minimum.
    {kOlderDiskShelfFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.0f, false, false, R::SameWwid, false},
    // Newer server enclosure.
    {"KV SRV ENC NEW  ", {0xEF, 0, 135000, 0, 0xFF}, 0.01f, true, false, R::SameWwid, false},
    // Newer enclosure family key, 12 Gb/s expander card, SAS switch family key.
    {kNewerEnclosureFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.01f, false, false, R::SameWwid, false},
    {"KV SAS EXP 12G  ", {0xEF, 0, 135000, 0, 0xFF}, 0.01f, false, false, R::SameWwid, false},
    {kSasSwitchFamilyKey, {0xEF, 0, 135000, 0, 0xFF}, 0.01f, false, false, R::SameWwid, false},
    // Newer storage blade.
    {"KV SBLADE NEW   ", {0xEF, 0, 135000, 1, 0xFF}, 0.01f, false, false, R::SameWwid, false},
    // Every SEP without a row of its own, while anySepFlash is set.
    {kGenericSepKey, {0xEF, 0, 135000, 0, 0xFF}, kNoMinimumRow, false, false, R::SameWwid, false},
};

const ProductRow* findRow(const std::string& key) {
    for (const ProductRow& row : kRows)
        if (key == row.key) return &row;
    return nullptr;
}

}  // namespace

// Built on first use; a function-local static is built once even when two
// threads ask first at the same time.
const Common::map<std::string, FlashProductInfo*>& flashProductTable() {
    // The entries the table points at; a deque keeps them in place. Both
    // are kept through the process exit, where an abandoned flash thread may
    // still use them; freed when the library unloads (platform::untilUnload).
    static std::deque<FlashProductInfo>& infos = platform::untilUnload(new std::deque<FlashProductInfo>());
    using Table = Common::map<std::string, FlashProductInfo*>;
    static const Table& table = platform::untilUnload(new Table([] {
        Common::map<std::string, FlashProductInfo*> built;
        for (const ProductRow& row : kRows) {
            infos.push_back(row.info);
            built.insert(Common::pair<std::string, FlashProductInfo*>(row.key, &infos.back()));
        }
        return built;
    }()));
    return table;
}

const Common::map<std::string, float>& minimumRevisionTable() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const Common::map<std::string, float>& table = platform::untilUnload(new Common::map<std::string, float>([] {
        Common::map<std::string, float> built;
        for (const ProductRow& row : kRows)
            if (row.minimumRevision != kNoMinimumRow)
                built.insert(Common::pair<std::string, float>(row.key, row.minimumRevision));
        return built;
    }()));
    return table;
}

float revisionNumber(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

std::string getFlashProductKey(const Common::shared_ptr<Core::Device>& sep) {
    const auto& table = flashProductTable();
    std::string key = classifyEnclosureProductId(sep);
    if (table.find(key) == table.end() && Core::CapabilityMask::anySepFlash.load()) key = kGenericSepKey;
    return key;
}

bool isFlashProductKnown(const Common::shared_ptr<Core::Device>& sep) {
    const auto& table = flashProductTable();
    return table.find(getFlashProductKey(sep)) != table.end();
}

bool meetsMinimumFirmwareRevision(const Common::shared_ptr<Core::Device>& sep) {
    const auto& table = minimumRevisionTable();
    auto row = table.find(getFlashProductKey(sep));
    if (row == table.end()) return true;
    const float minimum = row->second;
    const float revision = sep && sep->hasAttribute("ATTR_NAME_FIRMWARE_REVISION")
                               ? revisionNumber(sep->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"))
                               : 0.0f;
    return !(minimum > revision && minimum != 0.0f);
}

bool supportsSepReset(const Common::shared_ptr<Core::Device>& sep) {
    const auto& table = flashProductTable();
    auto row = table.find(getFlashProductKey(sep));
    return row != table.end() && row->second->mode == 0xEF;
}

void getFlashProductInfo(const Common::shared_ptr<Core::Device>& sep, FlashProductInfo& out) {
    const auto& table = flashProductTable();
    auto row = table.find(getFlashProductKey(sep));
    if (row != table.end()) out = *row->second;
}

bool settleBeforeReset(const std::string& productKey) {
    const ProductRow* row = findRow(productKey);
    return row != nullptr && row->settleBeforeReset;
}

bool sRecordImage(const std::string& productKey) {
    const ProductRow* row = findRow(productKey);
    return row != nullptr && row->sRecordImage;
}

RediscoveryRule rediscoveryRule(const std::string& productKey) {
    const ProductRow* row = findRow(productKey);
    return row != nullptr ? row->rediscovery : RediscoveryRule::None;
}

bool orderByDeviceNumber(const std::string& productKey) {
    const ProductRow* row = findRow(productKey);
    return row != nullptr && row->orderByDeviceNumber;
}

}  // namespace Operations
