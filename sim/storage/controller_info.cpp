/*
 * Carries the controller's feature and state settings from the scenario into reply bytes:
 * readControllerInfo checks the members of a raidController entry and fills a ControllerInfo,
 * which the functions after it lay out. The put functions add bits, fields or pages to a buffer
 * the caller supplies, while the encode functions build a fresh zero-filled record. One setting
 * can land in several replies, for example cacheOperations in identify, page 1/1 and the C1h
 * record, so a change to its meaning has to reach each of them.
 */
#include "sim/storage/controller_info.h"

#include <algorithm>
#include <iterator>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

// The position of a name is its bit number in ControllerInfo::features, so the order must match
// enum FirmwareFeature: "vod" is entry 2 and sets bit 2, which has(Vod) reads.
constexpr const char* kFeatureNames[] = {
    "signedFirmwareRequired", "signedFirmwareBypass", "vod", "ace", "vomu2", "moveLun", "lunProfiling",
    "inconsistencyEventNotification", "diagnosticMode", "dcacheErrorHandling", "icacheErrorHandling",
    "clearNvram", "familyId", "missingDriveCount", "flashControllerOnce", "debugToken", "persistentEventLog",
    "persistentEventLogPolicyChange", "ubmCapsField", "ubmFirmwareChunking", "hardwareSecurityCommand",
};
// Catches a name or enumerator added on one side alone; two names in swapped order would still
// pass, so a new entry needs the same place in both lists.
static_assert(std::size(kFeatureNames) == static_cast<std::size_t>(FirmwareFeature::Count));

constexpr std::size_t kExpansionAbilityLength = 512;
constexpr std::size_t kCacheConfigStatusLength = 512;
constexpr std::size_t kControllerParametersLength = 512;
constexpr std::size_t kMnpStatusLength = 16;
constexpr std::size_t kSubsystemPower = 1580;

// Sets but never clears, so bits that another writer put in the byte survive. The byte index is
// not checked and must lie inside the reply.
void setBit(std::vector<std::uint8_t>& reply, std::size_t byte, unsigned bit, bool value) {
    if (value) reply[byte] |= static_cast<std::uint8_t>(1u << bit);
}

// A feature page: page, subpage, the data length (16-bit), the data.
std::size_t putPage(std::vector<std::uint8_t>& reply, std::size_t at, std::uint8_t page, std::uint8_t subpage,
                    const std::vector<std::uint8_t>& data) {
    // Grows the reply just when the page would not fit, before any byte is written. Nine data
    // bytes at offset 100 need 113 bytes, and 113 is also the offset returned for the next page.
    if (reply.size() < at + 4 + data.size()) reply.resize(at + 4 + data.size(), 0);
    reply[at] = page;
    reply[at + 1] = subpage;
    putLe16(&reply[at + 2], static_cast<std::uint16_t>(data.size()));
    std::copy(data.begin(), data.end(), reply.begin() + static_cast<std::ptrdiff_t>(at + 4));
    return at + 4 + data.size();
}

// Page data bytes are numbered from the entry's start: data byte n is page byte n + 4.
void setPageBit(std::vector<std::uint8_t>& data, std::size_t pageByte, unsigned bit, bool value) {
    // A page byte under 4 would wrap around, since the header has no place in data. Page byte 12
    // becomes data[8], the last byte of the nine-byte page 12/1.
    setBit(data, pageByte - 4, bit, value);
}

HbaModeRequest readHbaMode(ScenarioObject& entry, const char* member, HbaModeRequest fallback) {
    if (!entry.has(member)) return fallback;
    std::string name = entry.text(member);
    if (name == "raid") return HbaModeRequest::Raid;
    if (name == "hba") return HbaModeRequest::Hba;
    if (name == "mixed") return HbaModeRequest::Mixed;
    if (name == "hbaAndMixed") return HbaModeRequest::HbaAndMixed;
    entry.fail(member, "is \"" + name + "\", not one of raid, hba, mixed, hbaAndMixed");
    return fallback;
}

}  // namespace

// Leaves a setting at its default when its member is absent. Nested objects get their finish()
// call once their members are read; the entry itself does not, so that falls to the caller.
ControllerInfo readControllerInfo(ScenarioObject& entry) {
    ControllerInfo info;
    for (const std::string& name : entry.texts("firmwareFeatures")) {
        auto found = std::find_if(std::begin(kFeatureNames), std::end(kFeatureNames),
                                  [&](const char* known) { return name == known; });
        // familyId stands in the table to keep the positions aligned, yet a scenario may not list
        // it: its bit is derived from the familyId text below, so flag and text cannot disagree.
        if (found == std::end(kFeatureNames) || name == "familyId")
            entry.fail("firmwareFeatures", "names \"" + name + "\", not a firmware feature (sim/README.md)");
        info.features |= 1u << static_cast<unsigned>(found - std::begin(kFeatureNames));
    }
    std::string familyId = entry.text("familyId");
    if (familyId.size() > 32) entry.fail("familyId", "has more than 32 characters");
    info.familyId = familyId;
    // A controller that reports a family id reports that it does.
    if (!familyId.empty()) info.features |= 1u << static_cast<unsigned>(FirmwareFeature::FamilyId);

    if (auto expansion = entry.optionalObject("expansionAbilities")) {
        // Presence of the object is what counts: an empty one still reports the expansion sense as
        // supported, with no ability set.
        info.expansionReported = true;
        for (const std::string& name : expansion->texts("abilities")) {
            if (name == "volumeExpansion") info.expansion.volumeExpansion = true;
            else if (name == "stripeMigration") info.expansion.stripeMigration = true;
            else if (name == "raidMigration") info.expansion.raidMigration = true;
            else if (name == "volumeExtension") info.expansion.volumeExtension = true;
            else if (name == "powerlessTransformation") info.expansion.powerlessTransformation = true;
            else
                expansion->fail("abilities", "names \"" + name +
                                                 "\", not one of volumeExpansion, stripeMigration, raidMigration, "
                                                 "volumeExtension, powerlessTransformation");
        }
        info.expansion.transformationCacheSize = expansion->number<std::uint32_t>("transformationCacheSize", 0);
        expansion->finish();
    }
    info.cacheOperations = entry.flag("cacheOperations", true);
    info.dirtyCacheNeedsDowngrade = entry.flag("dirtyCacheNeedsDowngrade", false);
    info.unsupportedZmrMode = entry.flag("unsupportedZmrMode", false);
    info.pmsRunning = entry.flag("pmsRunning", false);
    info.minorHardwareRevision = entry.number<std::uint8_t>("minorHardwareRevision", 0);
    info.currentPowerMw = entry.number<std::uint32_t>("currentPowerMw", 0);
    if (auto ofa = entry.optionalObject("ofa")) {
        // Inside the object support defaults to true and the version to 1, so an empty "ofa"
        // object turns the feature on; without the object it stays off and page 14/6 is left out.
        info.ofaSupported = ofa->flag("supported", true);
        info.ofaEnabled = ofa->flag("enabled", false);
        info.ofaSoftReset = ofa->flag("softReset", false);
        info.ofaVersion = ofa->number<std::uint8_t>("version", 1);
        ofa->finish();
    }
    if (auto modes = entry.optionalObject("hbaModes")) {
        for (const std::string& name : modes->texts("supported")) {
            if (name == "hba") info.hbaSupported = true;
            else if (name == "pellor") info.pellorSupported = true;
            else if (name == "mixed") info.mixedSupported = true;
            else modes->fail("supported", "names \"" + name + "\", not one of hba, pellor, mixed");
        }
        // Must be read before "requested", which falls back on it: with inForce "hba" alone both
        // modes are 0x08 and no change is pending.
        info.hbaModeInForce = readHbaMode(*modes, "inForce", HbaModeRequest::Raid);
        info.hbaModeRequested = readHbaMode(*modes, "requested", info.hbaModeInForce);
        modes->finish();
    }
    if (entry.has("largeWriteCacheBypassThreshold")) {
        // Support follows from the member being there, not from its value, so an explicit 0 is
        // reported as a supported threshold of 0.
        info.bypassThresholdSupported = true;
        info.bypassThreshold = entry.number<std::uint32_t>("largeWriteCacheBypassThreshold", 0);
    }
    return info;
}

// Bit n of a dword at b lives in byte b + n / 8, bit n % 8: dword 286, bit 28 is byte 289, bit 4.
// Flags are ORed in, whereas bytes 237 and 556 are assigned, so a value put there earlier is lost.
void putControllerInfoIdentity(std::vector<std::uint8_t>& reply, const ControllerInfo& info) {
    using F = FirmwareFeature;
    setBit(reply, 41, 1, info.has(F::DiagnosticMode));
    setBit(reply, 103, 2, info.pmsRunning);  // bit 10 of the 16-bit field at 102
    setBit(reply, 118, 2, info.has(F::Vod));
    setBit(reply, 118, 3, info.has(F::Vod));
    setBit(reply, 118, 4, info.has(F::Ace));
    setBit(reply, 118, 5, info.has(F::Ace));
    setBit(reply, 122, 0, info.has(F::Vomu2));
    setBit(reply, 122, 1, info.has(F::Vomu2));
    setBit(reply, 122, 2, info.has(F::MoveLun));
    setBit(reply, 122, 3, info.has(F::MoveLun));
    setBit(reply, 122, 4, info.has(F::LunProfiling));
    setBit(reply, 122, 5, info.has(F::LunProfiling));
    setBit(reply, 186, 6, info.expansionReported);                   // dword 184, bit 22
    setBit(reply, 187, 1, info.hbaSupported);                        // dword 184, bit 25
    reply[237] = static_cast<std::uint8_t>(info.hbaModeInForce);
    setBit(reply, 268, 4, info.has(F::InconsistencyEventNotification));  // dword 268, bit 4
    setBit(reply, 269, 0, info.unsupportedZmrMode);                  // dword 268, bit 8
    setBit(reply, 286, 5, info.pellorSupported);                     // dword 286, bit 5
    // Inverted: a set bit means cache operations are not supported, so the default of true leaves
    // it clear, while page 1/1 and C1h carry the value directly.
    setBit(reply, 286, 7, !info.cacheOperations);                    // dword 286, bit 7
    setBit(reply, 287, 4, info.mixedSupported);                      // dword 286, bit 12
    setBit(reply, 288, 4, info.has(F::DcacheErrorHandling));         // dword 286, bit 20
    setBit(reply, 288, 5, info.has(F::IcacheErrorHandling));         // dword 286, bit 21
    setBit(reply, 289, 4, info.dirtyCacheNeedsDowngrade);            // dword 286, bit 28
    putText(&reply[389], 32, info.familyId);
    reply[556] = info.minorHardwareRevision;
}

// Threads the offset through putPage, so the order of the calls is the order of the pages. The
// first three pages are written even with no bit set and take 5 + 5 + 13 = 23 bytes; with
// activation support 7 more follow. The reply's total length is not updated here.
std::size_t putControllerInfoPages(std::vector<std::uint8_t>& reply, std::size_t at, const ControllerInfo& info) {
    using F = FirmwareFeature;
    // 1/1: byte 4 bit 2, cache operations supported; bit 3, large write
    // cache bypass threshold supported.
    std::vector<std::uint8_t> cache(1, 0);
    setPageBit(cache, 4, 2, info.cacheOperations);
    setPageBit(cache, 4, 3, info.bypassThresholdSupported);
    at = putPage(reply, at, 1, 1, cache);

    // 4/1: byte 4 bit 0, SENSE EXPANSION ABILITY answered.
    std::vector<std::uint8_t> expansion(1, 0);
    setPageBit(expansion, 4, 0, info.expansionReported);
    at = putPage(reply, at, 4, 1, expansion);

    // 12/1: bytes 4 to 12.
    std::vector<std::uint8_t> firmware(9, 0);
    setPageBit(firmware, 4, 0, info.has(F::DiagnosticMode));
    setPageBit(firmware, 4, 4, info.has(F::InconsistencyEventNotification));
    setPageBit(firmware, 5, 0, info.has(F::Vod));
    setPageBit(firmware, 5, 1, info.has(F::Ace));
    setPageBit(firmware, 5, 3, info.has(F::MoveLun));
    setPageBit(firmware, 5, 4, info.has(F::LunProfiling));
    setPageBit(firmware, 5, 5, info.has(F::SignedFirmwareRequired));
    setPageBit(firmware, 5, 6, info.has(F::DcacheErrorHandling));
    setPageBit(firmware, 5, 7, info.has(F::IcacheErrorHandling));
    setPageBit(firmware, 6, 0, info.has(F::SignedFirmwareBypass));
    setPageBit(firmware, 6, 1, info.has(F::MoveLun));
    setPageBit(firmware, 6, 2, info.has(F::LunProfiling));
    setPageBit(firmware, 7, 0, info.has(F::ClearNvram));
    setPageBit(firmware, 7, 1, info.has(F::FamilyId));
    setPageBit(firmware, 7, 2, info.has(F::MissingDriveCount));
    setPageBit(firmware, 7, 6, info.has(F::FlashControllerOnce));
    setPageBit(firmware, 7, 7, info.has(F::DebugToken));
    setPageBit(firmware, 11, 0, info.has(F::PersistentEventLog));
    setPageBit(firmware, 11, 7, info.has(F::PersistentEventLogPolicyChange));
    setPageBit(firmware, 12, 0, info.has(F::UbmCapsField));
    setPageBit(firmware, 12, 1, info.has(F::UbmFirmwareChunking));
    setPageBit(firmware, 12, 2, info.has(F::HardwareSecurityCommand));
    at = putPage(reply, at, 12, 1, firmware);

    // 14/6, online firmware activation: byte 5 bits 0 to 2, byte 6 the version.
    if (info.ofaSupported) {
        std::vector<std::uint8_t> ofa(3, 0);
        setPageBit(ofa, 5, 0, true);
        setPageBit(ofa, 5, 1, info.ofaEnabled);
        setPageBit(ofa, 5, 2, info.ofaSoftReset);
        ofa[6 - 4] = info.ofaVersion;
        at = putPage(reply, at, 14, 6, ofa);
    }
    return at;
}

// Does not look at expansionReported, so whether the command is answered at all is for the caller
// to decide.
std::vector<std::uint8_t> encodeExpansionAbility(const ControllerInfo& info) {
    std::vector<std::uint8_t> reply(kExpansionAbilityLength, 0);
    const ExpansionAbilities& e = info.expansion;
    setBit(reply, 0, 0, e.volumeExpansion);
    setBit(reply, 0, 1, e.stripeMigration);
    setBit(reply, 0, 2, e.raidMigration);
    setBit(reply, 0, 3, e.volumeExtension);
    setBit(reply, 0, 5, e.powerlessTransformation);
    putLe32(&reply[4], e.transformationCacheSize);
    return reply;
}

void putSubsystemPower(std::vector<std::uint8_t>& reply, const ControllerInfo& info) {
    // A reply cut shorter than the field does not carry it.
    if (reply.size() >= kSubsystemPower + 4) putLe32(&reply[kSubsystemPower], info.currentPowerMw);
}

std::vector<std::uint8_t> encodeCacheConfigStatus(const ControllerInfo& info) {
    std::vector<std::uint8_t> reply(kCacheConfigStatusLength, 0);
    reply[210] = info.cacheOperations ? 1 : 0;
    return reply;
}

std::vector<std::uint8_t> encodeControllerParameters(const ControllerInfo& info) {
    std::vector<std::uint8_t> reply(kControllerParametersLength, 0);
    // The requested mode goes here and the one in force into identify 237, so the two bytes differ
    // while a change waits for the next start.
    reply[123] = static_cast<std::uint8_t>(info.hbaModeRequested);
    putLe32(&reply[224], info.bypassThreshold);
    return reply;
}

// The record is 16 zero bytes whatever the scenario holds.
std::vector<std::uint8_t> encodeMnpStatus(const ControllerInfo&) { return std::vector<std::uint8_t>(kMnpStatusLength, 0); }

}  // namespace sim::storage
