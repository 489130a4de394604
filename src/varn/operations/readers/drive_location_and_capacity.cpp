/*
 * Works out facts about a drive that its controller does not hand over ready-made. The location
 * hint and the marketed block count are read from attributes already set on the devices, so both
 * need those attributes published first. The block count looks in a shared table, filled on first
 * use, before it falls back on arithmetic. The channel list comes from the command cache and is
 * split into disks that were read and disks that were not.
 */
#include "varn/operations/readers/drive_location_and_capacity.h"

#include <cstdint>
#include <cstdlib>

#include "varn/common/text_helpers.h"
#include "varn/sysmod/disk_discovery.h"
#include "varn/sysmod/drive_reader_tables.h"
#include "varn/transport/command_cache.h"

namespace Operations {

namespace {

// Real block count -> marketed block count.
constexpr const char* kMarketingRows[][2] = {
    {"644700", "675840"},         {"636508", "675840"},         {"1091000", "1126400"},
    {"1082808", "1126400"},       {"2051000", "2202010"},       {"2042808", "2202010"},
    {"4110000", "4404020"},       {"8386000", "9017758"},       {"8380080", "9017758"},
    {"8377808", "9017758"},       {"8371888", "9017758"},       {"17765332", "19084088"},
    {"17765308", "19084088"},     {"71132960", "75497478"},     {"117210240", "125829120"},
    {"117231408", "125829120"},   {"143374738", "150994948"},   {"234441648", "251658240"},
    {"286749488", "306184198"},   {"292968750", "314572800"},   {"312581808", "335544320"},
    {"488397168", "524288000"},   {"585937500", "629145600"},   {"585929308", "629145600"},
    {"781250000", "838860800"},   {"879097968", "943718400"},   {"976773168", "1048576000"},
    {"1172123568", "1258291200"}, {"1465149168", "1572864000"}, {"1953525168", "2147483648"},
    {"3907029168", "4294967296"}, {"5860533168", "6442450944"}, {"7814037168", "8589934592"},
};

void fillMarketingTable() {
    auto& table = Core::SysMod::MarketingBlockTable;
    // Fills the shared table only while it is empty, so later calls cost one comparison and
    // existing entries are never overwritten.
    if (table.begin() != table.end()) return;
    for (const auto& row : kMarketingRows) table[row[0]] = row[1];
}

}  // namespace

std::string getLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive) {
    const std::string none = "ATTR_VALUE_LOCATION_HINT_NONE";
    if (!controller ||
        !controller->hasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_VASKRO"))
        return none;
    if (!drive.hasAttribute("ATTR_NAME_BOX") || !drive.hasAttribute("ATTR_NAME_BAY")) return none;
    // Compared as text, so the unknown-box and unknown-bay values that publishPortBoxAndBay can
    // set simply fail to match and give no hint.
    if (drive.getAttributeString("ATTR_NAME_BOX") != "0") return none;
    const std::string bay = drive.getAttributeString("ATTR_NAME_BAY");
    if (bay == "6") return "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY";
    if (bay == "7") return "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY";
    return none;
}

std::string getMarketingBlockCount(Core::Device& drive) {
    fillMarketingTable();
    if (!drive.hasAttribute("ATTR_NAME_TOTAL_BLOCKS")) return {};
    const std::string total = drive.getAttributeString("ATTR_NAME_TOTAL_BLOCKS");
    auto& table = Core::SysMod::MarketingBlockTable;
    auto known = table.find(total);
    if (known != table.end()) return known->second;

    // The fallback for 1000215216 blocks of 512 bytes: 512110190592 bytes become 512.11 after
    // three divisions, are cut to 512.1, and 512.1 * 1024^3 / 512 gives 1073951539, returned as
    // 1073951540.
    double blockSize = 512.0;
    if (drive.hasAttribute("ATTR_NAME_BLOCK_SIZE"))
        blockSize = Common::toUInt16(drive.getAttributeString("ATTR_NAME_BLOCK_SIZE"));
    // A block size of 0 has no capacity to convert (0 / 0 would follow).
    if (blockSize == 0.0) return {};
    double x = std::atof(total.c_str()) * blockSize;
    unsigned steps = 0;
    // The number of divisions is kept, because the same number of 1024 factors must be put back
    // below.
    while (x >= 1000.0) {
        x /= 1000.0;
        ++steps;
    }
    // One decimal kept, cut (not rounded).
    std::string text = Common::toString<double>(x);
    std::string::size_type point = text.find('.');
    if (point != std::string::npos && point + 2 <= text.size()) text.resize(point + 2);
    double y = std::atof(text.c_str());
    for (unsigned i = 0; i < steps; ++i) y *= 1024.0;
    y /= blockSize;
    // Written as a negation so that NaN is refused too; a value of 2^64 or more would make the
    // cast undefined.
    if (!(y >= 0.0) || y >= 18446744073709551615.0) return {};
    auto v = static_cast<std::uint64_t>(y);
    return Common::toString<std::uint64_t>((v / 10 + 1) * 10);
}

Common::list<std::string> getIDEChannelList(const std::string& address, Common::list<std::string>* unread) {
    Common::list<std::string> channels;
    CommandCache::discoverIDEChannels(address, channels);
    for (auto it = channels.begin(); it != channels.end();) {
        if (!Interface::SysMod::Discovery::isUnreadDisk(*it)) {
            ++it;
            continue;
        }
        if (unread != nullptr) unread->push_back(*it);
        // erase returns the next element, so the iterator advances by itself only for channels
        // that stay. Without an unread list the removed ones are dropped.
        it = channels.erase(it);
    }
    return channels;
}

}  // namespace Operations
