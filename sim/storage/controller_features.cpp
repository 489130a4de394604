/*
 * Turns the feature flags and settings of a scenario's "controllerFeatures" object into the bytes
 * a simulated controller returns. The reader fills a ControllerFeatures, which the put functions
 * then merge into replies already begun elsewhere and the encode functions turn into whole replies
 * of their own. One table ties each flag name to its feature-page bit and any identify bits, so
 * name checking, identify data and feature pages all work from the same rows. The put functions do
 * nothing unless the scenario held the object; the encode functions make no such check.
 */
#include "sim/storage/controller_features.h"

#include <algorithm>
#include <map>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

// Marks an identify position that a row does not use. Zero could not serve, since it is a real
// byte offset in the reply.
constexpr std::uint16_t kNoIdentify = 0xFFFF;

// One named flag: the page bit that reports it and, where the controller
// reports it without feature pages too, the identify bit(s) (byte offset
// and bit within that byte).
struct FeatureBit {
    // Must equal the scenario's flag text exactly: readControllerFeatures reports a flag that
    // matches no row, and the lookups in has() compare whole strings.
    const char* name;
    // pageByte counts from the start of the page, whose first 4 bytes are its header, so data
    // begins at 4 and users of the table subtract 4. A row's page also needs an entry in
    // kPageLengths, long enough to hold pageByte, or its bit is dropped without notice.
    std::uint8_t page, subpage, pageByte, bit;
    // Byte offset in the identify reply, already resolved from the dword: bit 18 of dword 268 is
    // stored as byte 268 + 18 / 8 = 270, bit 18 % 8 = 2. The second and third pairs serve flags
    // that set several bits at once.
    std::uint16_t identifyByte = kNoIdentify;
    std::uint8_t identifyBit = 0;
    std::uint16_t identifyByte2 = kNoIdentify;
    std::uint8_t identifyBit2 = 0;
    std::uint16_t identifyByte3 = kNoIdentify;
    std::uint8_t identifyBit3 = 0;
};

// Identify dwords: 184 flags, 268 extended flags, 286 second extended
// flags; dword bit n is byte (dword + n / 8), bit n % 8.
constexpr FeatureBit kFeatureBits[] = {
    // RAID features, page 2/1 (bytes 8-11 one 32-bit field).
    {"mpg", 2, 1, 4, 0, 184, 4},
    {"clearControllerConfig", 2, 1, 4, 1, 286, 3},
    {"reorderCommand", 2, 1, 4, 4, 184, 2},
    {"splitMirror", 2, 1, 4, 6, 118, 6},
    {"onlineSplitMirror", 2, 1, 4, 7, 122, 6},
    {"overprovisioningOptimization", 2, 1, 5, 2, 286, 2},
    {"raid4K", 2, 1, 5, 5},
    {"minStripSize", 2, 1, 5, 6, 289, 0},        // 286 bit 24
    {"roamingSpares", 2, 1, 6, 0, 270, 2},       // 268 bit 18
    {"spindownSpares", 2, 1, 6, 3},
    {"splitMirrorEnabled", 2, 1, 7, 0, 118, 7},
    {"onlineSplitMirrorEnabled", 2, 1, 7, 1, 122, 7},
    {"raid50Enabled", 2, 1, 7, 2, 119, 3},
    {"raid60Enabled", 2, 1, 7, 3, 119, 5},
    {"nwayMirroringEnabled", 2, 1, 7, 4, 123, 1},
    {"ozm", 2, 1, 8, 4},                         // identify 117 = C0h (putFeatureIdentity)
    {"raid50", 2, 1, 8, 7, 119, 2},
    {"raid60", 2, 1, 9, 0, 119, 4},
    {"nwayMirroring", 2, 1, 9, 2, 123, 0},
    // Erase and maintenance, page 4/1; per mode, page 4/2.
    {"rapidParityInitialization", 4, 1, 4, 1, 270, 0, 270, 7},  // 268 bits 16 and 23
    {"controllerSanitize", 4, 1, 4, 2, 287, 3},                 // 286 bit 11
    {"modifyRebuildMode", 4, 1, 4, 3, 287, 2},                  // 286 bit 10
    {"logicalDriveErase", 4, 1, 4, 4},                          // 286 bit 6 clear (putFeatureIdentity)
    {"rapidRebuild", 4, 1, 4, 5, 271, 5},                       // 268 bit 29
    {"rollback", 4, 1, 4, 6, 270, 6},                           // 268 bit 22
    {"driveErase", 4, 1, 4, 7, 118, 0},
    {"bmicSensor", 4, 1, 5, 1, 288, 1},                         // 286 bit 17
    {"driveEraseEnabled", 4, 1, 6, 0, 118, 1},
    {"allRaidRpi", 4, 1, 7, 0, 288, 2},                         // 286 bit 18
    {"surfaceScanCompletionTime", 4, 1, 7, 1},
    {"driveEraseOnRaid", 4, 2, 4, 0},
    {"driveEraseOnHba", 4, 2, 4, 1},
    {"driveEraseOnMixed", 4, 2, 4, 2},
    {"sanitizeOnRaid", 4, 2, 5, 0},
    {"sanitizeOnHba", 4, 2, 5, 1},
    {"sanitizeOnMixed", 4, 2, 5, 2},
    {"sanitizeLock", 4, 2, 6, 0},
    // Dual domain, multipath, zoning, connectors: page 5/1.
    {"dualDomain", 5, 1, 4, 0, 119, 6, 119, 7, 186, 1},         // and 184 bit 17
    {"zoning", 5, 1, 4, 1, 186, 3},                             // 184 bit 19
    {"longConnectorNames", 5, 1, 4, 3, 287, 7},                 // 286 bit 15
    {"enableDisableRightPhys", 5, 1, 4, 4, 286, 4},
    {"longBoxConnectorName", 5, 1, 5, 0, 289, 1},               // 286 bit 25
    {"portRateLimit", 5, 1, 5, 1},
    {"bootConnector", 5, 1, 5, 4},
    // OEM flags, page 6/1.
    {"ncq", 6, 1, 4, 0, 185, 1},                                // 184 bit 9
    {"gasGauge", 6, 1, 4, 1, 269, 4},                           // 268 bit 12
    {"greaterThan2Tib", 6, 1, 4, 3, 269, 1},                    // 268 bit 9
    {"hbaModeLed", 6, 1, 5, 0, 288, 3},                         // 286 bit 19
    {"bit14MiscFlags", 6, 1, 5, 2},
    {"driveWriteCachePolicy", 6, 1, 5, 3},
    {"sedInfo", 6, 1, 5, 4},
    {"sedRefreshSecurityStatus", 6, 1, 5, 5},
    {"longProductId", 6, 1, 5, 6},
    {"extendedDriveData", 6, 1, 5, 7},
    {"driveAuthentication", 6, 1, 6, 0, 269, 6},                // 268 bit 14
    {"dwcUnchanged", 6, 1, 6, 1},
    {"nvmeLogPages", 6, 1, 6, 2},
    // I/O acceleration, page 8/1.
    {"flexibleLatencyScheduler", 8, 1, 4, 0, 271, 6},           // 268 bit 30
    {"ioBypass", 8, 1, 4, 1, 270, 1},                           // 268 bit 17
    {"advancedWrites", 8, 1, 4, 3},
    {"mpsMrrs", 8, 1, 4, 6},
    // Power modes, page 9/1; identify 128.
    {"powerPerformant", 9, 1, 4, 0, 128, 0},
    {"powerLow", 9, 1, 4, 1, 128, 1},
    {"powerLowAutomated", 9, 1, 4, 2, 128, 2},
    {"survivalMode", 9, 1, 5, 0},
    {"survivalConfigurable", 9, 1, 5, 1},
    {"survivalEnabled", 9, 1, 5, 2},
    {"defaultPowerModeReadable", 9, 1, 6, 3},
    // Software RAID 10/1, SMR 11/1, NVMe 13/1.
    {"softwareRaid", 10, 1, 4, 0, 187, 2},                      // 184 bit 26
    {"smrVirtualization", 11, 1, 4, 0},
    {"nvme", 13, 1, 4, 0},
    {"nvmeConfiguration", 13, 1, 4, 1},
    // SSD caching, page 1/2; identify 124.
    {"ssdCachingRaid1", 1, 2, 4, 1, 124, 1},
    {"ssdCachingRaid5", 1, 2, 4, 2, 124, 2},
    {"ssdCachingRaid6", 1, 2, 4, 3, 124, 3},
    {"ssdCachingRaid5WriteBack", 1, 2, 4, 4, 124, 4},
    {"ssdCaching", 1, 2, 4, 5, 124, 0},
    {"ssdCachingConfigurableLine", 1, 2, 4, 7},
    {"ssdCachingEnabled", 1, 2, 5, 0, 124, 7},
    {"ssdCachingLine64", 1, 2, 23, 0},
    {"ssdCachingLine128", 1, 2, 23, 1},
    {"ssdCachingLine256", 1, 2, 23, 2},
    // Page 14, subpages 2, 3, 4, 5, 7, 13, 15.
    {"requeryCommand", 14, 2, 5, 0},
    {"i2cSet", 14, 3, 5, 0},
    {"i2cGet", 14, 3, 5, 1},
    {"mctpGet", 14, 3, 5, 2},
    {"mctpSet", 14, 3, 5, 3},
    {"outOfBandMessaging", 14, 3, 5, 4},
    {"i2cEnabled", 14, 3, 6, 0},
    {"mctpEnabled", 14, 3, 6, 1},
    {"rebootReasons", 14, 4, 4, 1},
    {"marketingRevisionMinor", 14, 4, 4, 2},
    {"connectorModeRuntimeChange", 14, 5, 4, 0},
    {"notifyDriverOnEvent", 14, 5, 4, 1},
    {"pcieRelaxedOrdering", 14, 5, 4, 2},
    {"expanderMinimumSpinupTime", 14, 5, 4, 3},
    {"prebootHealthReporting", 14, 5, 4, 4},
    {"backplaneDiscoveryProtocol", 14, 7, 4, 0},  // the page itself; byte 4 unused
    {"bpGetCurrent", 14, 7, 20, 0},
    {"bpGetNextReboot", 14, 7, 20, 1},
    {"bpSetNextReboot", 14, 7, 20, 2},
    {"bpGetDefaults", 14, 7, 20, 3},
    {"spdmGetControllerInfo", 14, 13, 4, 0},
    {"spdmGetSlotInfo", 14, 13, 4, 1},
    {"spdmGetCertChain", 14, 13, 4, 2},
    {"spdmSetSecurityCert", 14, 13, 4, 3},
    {"spdmSetInvalidateSlot", 14, 13, 4, 4},
    {"spdmGetAuthorityKeyId", 14, 13, 4, 5},
    {"idPhysDriveInfo", 14, 15, 4, 0},
};

// The data length of every page the controller reports (page bytes 4 on).
// Page 14/7 runs to page byte 22, the link widths its connectors support
// (bmic_backplane_discovery.cpp fills its per-connector bytes).
struct PageLength {
    // One row per page; the pair is the map key that featurePageData builds pages under and
    // putFeaturePages matches against the reply.
    std::uint8_t page, subpage;
    // Excludes the 4-byte page header. A length of 8 for page 2/1 therefore covers page bytes 4 to
    // 11.
    std::uint16_t length;
};
// Pages 1/2, 2/1, 5/1, 13/1 and 14/8 have to stay listed at these lengths or longer, because
// featurePageData writes into them by fixed index. With all 19 rows, the reply needs 4 bytes of
// header, 19 * 4 of page headers and 81 of data, 161 in total.
constexpr PageLength kPageLengths[] = {
    {1, 2, 20}, {2, 1, 8}, {4, 1, 4}, {4, 2, 3}, {5, 1, 4}, {6, 1, 3}, {8, 1, 1}, {9, 1, 3}, {10, 1, 1},
    {11, 1, 1}, {13, 1, 4}, {14, 2, 2}, {14, 3, 3}, {14, 4, 1}, {14, 5, 1}, {14, 7, 19}, {14, 8, 1},
    {14, 13, 1}, {14, 15, 1},
};

using PageKey = std::pair<std::uint8_t, std::uint8_t>;

// Sets one bit and leaves the others as they are. An offset past the end is ignored, which lets
// the same table serve replies of different lengths. The shift binds tighter than the |, so the
// mask is formed first.
void orBit(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned bit) {
    if (at < bytes.size()) bytes[at] = static_cast<std::uint8_t>(bytes[at] | 1u << bit);
}

// The data (page bytes 4 on) of each page, from the flags and values.
std::map<PageKey, std::vector<std::uint8_t>> featurePageData(const ControllerFeatures& f, bool parityRaid) {
    // References taken into this map below stay valid while further pages are looked up, since
    // inserting into a std::map does not move its elements.
    std::map<PageKey, std::vector<std::uint8_t>> pages;
    for (const PageLength& p : kPageLengths) {
        // This page's presence is itself the feature, so without the flag it is left out
        // altogether, where other pages are reported with zero data.
        if (p.page == 14 && p.subpage == 7 && !f.has("backplaneDiscoveryProtocol")) continue;
        pages[{p.page, p.subpage}] = std::vector<std::uint8_t>(p.length, 0);
    }
    // Only pages created above are looked up with find, so the rows of an omitted page 14/7 are
    // skipped and do not bring the page back. The row for byte 4 of that page is excluded because
    // it stands for the page's existence and has no bit to set.
    for (const FeatureBit& b : kFeatureBits) {
        auto page = pages.find({b.page, b.subpage});
        if (page != pages.end() && f.has(b.name) && !(b.page == 14 && b.subpage == 7 && b.pageByte == 4))
            orBit(page->second, b.pageByte - 4u, b.bit);
    }
    // Page 2/1 byte 5 bit 4 has no row in the table; the caller's argument decides it, not a
    // scenario flag.
    if (parityRaid) orBit(pages[{2, 1}], 5 - 4, 4);
    std::vector<std::uint8_t>& ports = pages[{5, 1}];
    // The rate values reach the page only together with the flag. The strip size, manufacturing
    // format and SSD caching values below are written whether or not a related flag is set.
    if (f.has("portRateLimit")) {
        ports[6 - 4] = f.portRateLimitDefault;
        ports[7 - 4] = f.portRateLimitBitmap;
    }
    putLe16(&pages[{13, 1}][6 - 4], f.nvmeMaxStripSizeKb);
    pages[{14, 8}][0] = f.manufacturingDataFormat;
    // The indices are page offsets less the header: the four 32-bit sizes start at page bytes 7,
    // 11, 15 and 19 and end at 22. Byte 23, the last of the 20 data bytes, holds the
    // ssdCachingLine bits set by the table loop.
    std::vector<std::uint8_t>& ssd = pages[{1, 2}];
    ssd[6 - 4] = f.ssdCachingVersion;
    putLe32(&ssd[7 - 4], f.ssdMaxStripKb);
    putLe32(&ssd[11 - 4], f.ssdMinStripKb);
    putLe32(&ssd[15 - 4], f.ssdMaxStripeKb);
    putLe32(&ssd[19 - 4], f.ssdMinStripeKb);
    return pages;
}

std::uint8_t byteMember(ScenarioObject& o, std::string_view name, std::uint8_t fallback) {
    return o.number<std::uint8_t>(name, fallback);
}

// Reads one side, active or pending, and finishes the object itself, so the caller has only the
// enclosing object left to finish.
OutOfBandSide readSide(ScenarioObject& o) {
    OutOfBandSide side;
    side.interface = byteMember(o, "interface", 0);
    side.flags = byteMember(o, "flags", 0);
    side.slaveAddress = byteMember(o, "slaveAddress", 0);
    o.finish();
    return side;
}

}  // namespace

// A linear search by exact, case-sensitive name. A flag listed twice counts once, and an empty
// list answers false to everything.
bool ControllerFeatures::has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Reads the optional object member by member, finishing each nested object after its last read and
// the outer one at the end. A new member has to be read before the finish() of the object it
// belongs to.
ControllerFeatures readControllerFeatures(ScenarioObject& entry) {
    ControllerFeatures f;
    std::optional<ScenarioObject> o = entry.optionalObject("controllerFeatures");
    if (!o) return f;
    // Set only when the object exists, even if it is empty. An empty object therefore still makes
    // the put functions act, for example by setting identify 286 bit 6.
    f.present = true;
    f.flags = o->texts("flags");
    for (const std::string& name : f.flags) {
        bool known = false;
        // Scans the whole table for each name, so adding a row to kFeatureBits is enough to make a
        // new flag acceptable here.
        for (const FeatureBit& b : kFeatureBits) known = known || name == b.name;
        if (!known) o->fail("flags", "names \"" + name + "\", which is not a controller feature");
    }
    // The fallbacks in this block apply when "power" is given without that member. When "power"
    // itself is missing, the fields keep the initial values of ControllerFeatures.
    if (auto power = o->optionalObject("power")) {
        f.boardPower = power->number<std::uint32_t>("boardPower", 0);
        f.operationalMode = power->number<std::uint32_t>("operational", 4);
        f.configuredMode = power->number<std::uint32_t>("configured", 4);
        f.powerWarnings = power->number<std::uint32_t>("warnings", 0);
        f.survivalEnabledNow = power->flag("survivalEnabled", false);
        f.defaultMode = power->number<std::uint8_t>("default", 4);
        power->finish();
    }
    f.rebootReasons = o->number<std::uint32_t>("rebootReasons", 0);
    if (auto rate = o->optionalObject("portRateLimit")) {
        f.portRateLimitDefault = byteMember(*rate, "default", 0);
        f.portRateLimitBitmap = byteMember(*rate, "bitmap", 0);
        rate->finish();
    }
    f.nvmeMaxStripSizeKb = o->number<std::uint16_t>("nvmeMaxStripSizeKb", 0);
    f.manufacturingDataFormat = byteMember(*o, "manufacturingDataFormat", 0);
    if (auto ssd = o->optionalObject("ssdCaching")) {
        f.ssdCachingVersion = byteMember(*ssd, "version", 0);
        f.ssdMaxStripKb = ssd->number<std::uint32_t>("maxStripKb", 0);
        f.ssdMinStripKb = ssd->number<std::uint32_t>("minStripKb", 0);
        f.ssdMaxStripeKb = ssd->number<std::uint32_t>("maxStripeKb", 0);
        f.ssdMinStripeKb = ssd->number<std::uint32_t>("minStripeKb", 0);
        f.ssdMemoryUsed = ssd->number<std::uint32_t>("memoryUsed", 0);
        f.ssdMemoryAvailable = ssd->number<std::uint32_t>("memoryAvailable", 0);
        for (ScenarioObject& a : ssd->objects("algorithms")) {
            SsdCacheAlgorithm algorithm;
            algorithm.type = byteMember(a, "type", 1);
            algorithm.bytesPerCacheLine = byteMember(a, "bytesPerCacheLine", 0);
            algorithm.fixedHeaderSize = a.number<std::uint16_t>("fixedHeaderSize", 0);
            algorithm.dataVolumesPerCacheVolume = byteMember(a, "dataVolumesPerCacheVolume", 0);
            algorithm.maxCacheVolumeBits = byteMember(a, "maxCacheVolumeBits", 0);
            algorithm.maxDataVolumeBits = byteMember(a, "maxDataVolumeBits", 0);
            a.finish();
            f.ssdAlgorithms.push_back(algorithm);
        }
        // The bound also matters to encodeSsdCacheRamInfo, which writes 7 bytes per entry from
        // offset 11 of a 512-byte reply without a check of its own; four entries end at byte 38.
        if (f.ssdAlgorithms.size() > 4) ssd->fail("algorithms", "has more than 4 entries");
        ssd->finish();
    }
    if (auto oob = o->optionalObject("outOfBand")) {
        if (auto active = oob->optionalObject("active")) f.activeOutOfBand = readSide(*active);
        if (auto pending = oob->optionalObject("pending")) f.pendingOutOfBand = readSide(*pending);
        oob->finish();
    }
    if (auto i2c = o->optionalObject("i2c")) {
        f.i2cAddress = byteMember(*i2c, "address", 0);
        f.i2cClock = byteMember(*i2c, "clock", 0);
        i2c->finish();
    }
    if (auto mctp = o->optionalObject("mctp")) {
        f.mctp[0] = byteMember(*mctp, "eid", 0);
        f.mctp[1] = byteMember(*mctp, "bus", 0);
        f.mctp[2] = byteMember(*mctp, "device", 0);
        f.mctp[3] = byteMember(*mctp, "function", 0);
        mctp->finish();
    }
    o->finish();
    return f;
}

// Adds the features to an identify reply that already holds other data: table bits are ORed in,
// while bytes 117 and 125 and the reboot reasons are overwritten. Each write is guarded by the
// reply's size, so a short reply just receives fewer fields.
void putFeatureIdentity(std::vector<std::uint8_t>& reply, const ControllerFeatures& f, bool) {
    if (!f.present) return;
    for (const FeatureBit& b : kFeatureBits) {
        if (!f.has(b.name)) continue;
        if (b.identifyByte != kNoIdentify) orBit(reply, b.identifyByte, b.identifyBit);
        if (b.identifyByte2 != kNoIdentify) orBit(reply, b.identifyByte2, b.identifyBit2);
        if (b.identifyByte3 != kNoIdentify) orBit(reply, b.identifyByte3, b.identifyBit3);
    }
    // OZM: byte 117 from C0h to C9h.
    if (f.has("ozm") && reply.size() > 117) reply[117] = 0xC0;
    // Logical drive erase: supported while 286 bit 6 is clear.
    if (!f.has("logicalDriveErase")) orBit(reply, 286, 6);
    // Identify carries the version only alongside the "ssdCaching" flag, whereas page 1/2 carries
    // it regardless.
    if (reply.size() > 125 && f.has("ssdCaching")) reply[125] = f.ssdCachingVersion;
    // The field takes bytes 527 to 530, hence the minimum of 531. It does not depend on the
    // "rebootReasons" flag, which only sets a bit in page 14/4.
    if (reply.size() >= 531) putLe32(&reply[527], f.rebootReasons);
}

// Merges this controller's pages into a feature-pages reply in four steps: copy out the pages
// present, OR in the matching data, append the rest, then rewrite the buffer. The reply never
// changes size. Its layout is a 4-byte header with the total length at byte 2, then pages of
// number, subpage, 16-bit data length and data.
void putFeaturePages(std::vector<std::uint8_t>& reply, const ControllerFeatures& f, bool parityRaid) {
    if (!f.present || reply.size() < 4) return;
    std::map<PageKey, std::vector<std::uint8_t>> mine = featurePageData(f, parityRaid);
    // The pages already in the reply, in their order.
    std::vector<std::pair<PageKey, std::vector<std::uint8_t>>> pages;
    // The stored total includes the 4-byte header. Capping it at the buffer size keeps the parse
    // inside the reply when the stated length is larger.
    std::size_t total = std::min<std::size_t>(le16(&reply[2]), reply.size());
    for (std::size_t at = 4; at + 4 <= total;) {
        std::size_t length = le16(&reply[at + 2]);
        // A page that claims more data than remains ends the parse. Neither it nor anything after
        // it is copied, and the rewrite below clears those bytes.
        if (at + 4 + length > total) break;
        pages.push_back({{reply[at], reply[at + 1]}, std::vector<std::uint8_t>(&reply[at + 4], &reply[at + 4] + length)});
        at += 4 + length;
    }
    for (auto& [key, data] : pages) {
        auto own = mine.find(key);
        if (own == mine.end()) continue;
        // Only ever lengthens: an existing page longer than ours keeps its extra bytes, and a
        // shorter one gains zeros so that our bits have room.
        if (data.size() < own->second.size()) data.resize(own->second.size(), 0);
        // ORing keeps bits that other code set earlier. Multi-bit values come through exactly only
        // where the reply held zero: 64 over an existing 128 would read 192.
        for (std::size_t i = 0; i < own->second.size(); ++i) data[i] |= own->second[i];
        // What stays in the map is what the reply lacked, ready to be appended. If the reply holds
        // the same page twice, only the first is merged and the second passes through as it was.
        mine.erase(own);
    }
    // Appended in map order, by page and then subpage, after the pages that were already there,
    // whose order is kept.
    for (auto& [key, data] : mine) pages.push_back({key, data});
    // Bytes 0 and 1 of the header survive. Clearing has to wait until here because the pages were
    // read from this same buffer; it also leaves no stale bytes after the last page.
    std::fill(reply.begin() + 2, reply.end(), 0);
    std::size_t at = 4;
    for (const auto& [key, data] : pages) {
        // The first page that does not fit ends the output, and later pages are dropped too even
        // if they are smaller.
        if (at + 4 + data.size() > reply.size()) break;
        reply[at] = key.first;
        reply[at + 1] = key.second;
        putLe16(&reply[at + 2], static_cast<std::uint16_t>(data.size()));
        std::copy(data.begin(), data.end(), reply.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at += 4 + data.size();
    }
    // Equals the bytes really written, header included, so dropped pages are not counted. A single
    // page with 8 data bytes gives 4 + 4 + 8 = 16.
    putLe16(&reply[2], static_cast<std::uint16_t>(at));
}

std::vector<std::uint8_t> encodeBoardPower(const ControllerFeatures& f) {
    std::vector<std::uint8_t> reply(4, 0);
    putLe32(reply.data(), f.boardPower);
    return reply;
}

// Three little-endian dwords followed by a status byte at 12, where bit 1 reports survival mode as
// enabled. Bytes 13 to 16 stay zero.
std::vector<std::uint8_t> encodePowerMode(const ControllerFeatures& f) {
    std::vector<std::uint8_t> reply(17, 0);
    putLe32(&reply[0], f.operationalMode);
    putLe32(&reply[4], f.configuredMode);
    putLe32(&reply[8], f.powerWarnings);
    if (f.survivalEnabledNow) reply[12] |= 0x02;
    return reply;
}

std::vector<std::uint8_t> encodeDefaultPowerMode(const ControllerFeatures& f) { return {f.defaultMode}; }

// The block number selects which settings fill the start of a 256-byte reply. An unknown block
// yields all zeros, not an error.
std::vector<std::uint8_t> encodeManagementInterface(const ControllerFeatures& f, std::uint32_t block) {
    std::vector<std::uint8_t> reply(256, 0);
    switch (block) {
    case 0x00010000:
        reply[0] = f.i2cAddress;
        reply[1] = f.i2cClock;
        break;
    case 0x00020000: std::copy(f.mctp, f.mctp + 4, reply.begin()); break;
    // Two records placed 4 bytes apart, active at 0 and pending at 4, each using three bytes;
    // bytes 3 and 7 stay zero.
    case 0x00060000:
        reply[0] = f.activeOutOfBand.interface;
        reply[1] = f.activeOutOfBand.flags;
        reply[2] = f.activeOutOfBand.slaveAddress;
        reply[4] = f.pendingOutOfBand.interface;
        reply[5] = f.pendingOutOfBand.flags;
        reply[6] = f.pendingOutOfBand.slaveAddress;
        break;
    default: break;
    }
    return reply;
}

// Builds a fixed 512-byte reply: length at 0, memory used at 3, memory available at 7, then packed
// 7-byte entries from 11. Unused space stays zero, so a reader has to rely on the length to find
// the last entry.
std::vector<std::uint8_t> encodeSsdCacheRamInfo(const ControllerFeatures& f) {
    std::vector<std::uint8_t> reply(512, 0);
    // The length counts the 9 bytes before the entries and 7 per entry.
    putLe16(&reply[0], static_cast<std::uint16_t>(9 + 7 * f.ssdAlgorithms.size()));
    putLe32(&reply[3], f.ssdMemoryUsed);
    putLe32(&reply[7], f.ssdMemoryAvailable);
    for (std::size_t i = 0; i < f.ssdAlgorithms.size(); ++i) {
        const SsdCacheAlgorithm& a = f.ssdAlgorithms[i];
        // Entries are packed without padding, so the second starts at 18 and its 16-bit header
        // size falls at 20; byte-wise writes avoid laying a struct over the buffer.
        std::uint8_t* entry = &reply[11 + 7 * i];
        entry[0] = a.type;
        entry[1] = a.bytesPerCacheLine;
        putLe16(entry + 2, a.fixedHeaderSize);
        entry[4] = a.dataVolumesPerCacheVolume;
        entry[5] = a.maxCacheVolumeBits;
        entry[6] = a.maxDataVolumeBits;
    }
    return reply;
}

}  // namespace sim::storage
