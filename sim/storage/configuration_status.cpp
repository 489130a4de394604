/*
 * Carries a controller's configuration status from its scenario entry into three kinds of reply.
 * readConfigurationStatus gathers the values in one ConfigurationStatus, turning the names of
 * reasons into bits, and the other functions write them at fixed little-endian offsets. The
 * identify and MNP functions patch a reply the caller has already built, while encodeSurfaceStatus
 * makes a whole record.
 */
#include "sim/storage/configuration_status.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

constexpr std::size_t kSurfaceStatusLength = 7168;
// A surface status that reports parallel scans covers their bytes.
constexpr std::uint32_t kParallelScansValidLength = 1448;

// The bit counts from the low end of the field at that offset. At 234 the field is a 16-bit word,
// so bits 8 to 15 are valid there as well.
struct Reason {
    const char* name;
    std::size_t byte;  // identify offset
    unsigned bit;
};
constexpr Reason kReasons[] = {
    {"unsupportedConfiguration", 30, 2},      {"maxVolumesReached", 30, 5},
    {"maxPhysicalDrivesReached", 30, 6},      {"notBackwardsCompatible", 30, 7},
    {"unsupportedParityRaid", 114, 3},        {"redundantPathsNotSupported", 114, 6},
    {"abnormalLogicalDrive", 234, 11},        {"unflushableCacheFromLockedSed", 234, 12},
    {"dirtyCacheFlushFailure", 234, 13},
};

}  // namespace

ConfigurationStatus readConfigurationStatus(ScenarioObject& entry) {
    ConfigurationStatus status;
    for (const std::string& name : entry.texts("disabledConfiguration")) {
        auto found = std::find_if(std::begin(kReasons), std::end(kReasons),
                                  [&](const Reason& r) { return name == r.name; });
        // The code after this relies on fail not returning, since found points past the table.
        if (found == std::end(kReasons)) {
            std::string list;
            for (const Reason& r : kReasons) list += std::string(list.empty() ? "" : ", ") + r.name;
            entry.fail("disabledConfiguration", "names \"" + name + "\", not one of " + list);
        }
        // The offset selects the field, and whatever is neither 30 nor 114 falls to the cache
        // word, so a reason at a new offset needs its own branch. "maxVolumesReached" sets 20h; a
        // repeated name changes nothing.
        if (found->byte == 30) status.configurationFlags |= static_cast<std::uint8_t>(1u << found->bit);
        else if (found->byte == 114) status.raidFlags |= static_cast<std::uint8_t>(1u << found->bit);
        else status.cacheFlags |= static_cast<std::uint16_t>(1u << found->bit);
    }
    if (auto strips = entry.optionalObject("minimumStripSizes")) {
        status.minRaid01Strip = strips->number<std::uint16_t>("raid01", 0);
        status.minParityStrip = strips->number<std::uint16_t>("parity", 0);
        strips->finish();
    }
    if (auto surface = entry.optionalObject("surfaceAnalysis")) {
        status.surfaceDelay = surface->number<std::uint16_t>("delay", 0);
        status.maxParallelScans = surface->number<std::uint8_t>("maxParallelScans", 0);
        status.currentParallelScans = surface->number<std::uint8_t>("currentParallelScans", 0);
        // The default of 1448 just takes in the scan counts at 1446 and 1447. Without
        // "surfaceAnalysis" the length stays 0.
        status.surfaceValidLength = surface->number<std::uint32_t>("validLength", kParallelScansValidLength);
        surface->finish();
    }
    status.mnpDelay = entry.number<std::uint16_t>("mnpDelay", 0);
    return status;
}

// The flags are merged with bits already in the reply, while the strip sizes replace what was
// there. The reply must hold at least 389 bytes, as the last word ends at 388.
void putConfigurationStatusIdentity(std::vector<std::uint8_t>& reply, const ConfigurationStatus& status) {
    reply[30] |= status.configurationFlags;
    reply[114] |= status.raidFlags;
    putLe16(&reply[234], static_cast<std::uint16_t>(le16(&reply[234]) | status.cacheFlags));
    putLe16(&reply[385], status.minRaid01Strip);
    putLe16(&reply[387], status.minParityStrip);
}

std::vector<std::uint8_t> encodeSurfaceStatus(const ConfigurationStatus& status) {
    std::vector<std::uint8_t> reply(kSurfaceStatusLength, 0);
    putLe16(&reply[100], status.surfaceDelay);
    putLe32(&reply[1430], status.surfaceValidLength);
    reply[1446] = status.maxParallelScans;
    reply[1447] = status.currentParallelScans;
    return reply;
}

void putMnpDelay(std::vector<std::uint8_t>& reply, const ConfigurationStatus& status) {
    // A shorter reply is left unchanged.
    if (reply.size() >= 6) putLe16(&reply[4], status.mnpDelay);
}

}  // namespace sim::storage
