/*
 * Decodes a controller's SSD caching flags from a feature page or the identify reply, publishes
 * them as attributes, and works out the cacheable data-volume sizes from those attributes.
 * publishSSDCachingInfo fills one CachingFlags from either source and, while caching is supported,
 * also sends the cache RAM command and publishes its memory figures and algorithms. The size
 * functions take no flags: they read the version, algorithm and cache-line attributes back from
 * the controller. publishSSDCachingInfo therefore has to run before them.
 */
#include "varn/operations/readers/ssd_caching_info.h"

#include <array>
#include <limits>
#include <string>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

// Bounds both the publishing loop and the loop that reads the attributes back, so the two cover
// the same names, ALGO0 to ALGO3.
constexpr std::size_t kMaxAlgorithms = 4;
// In 512-byte blocks; it is halved to KB when published.
constexpr std::uint64_t kMinCacheableBlocks = 33554432;

// What both sources decode to. The defaults matter: a field its source does not fill stays false
// or 0, and sizesFromPage tells sizes read from the page from sizes never read.
struct CachingFlags {
    bool supported = false;
    bool enabled = false;
    std::uint8_t version = 0;
    bool raid1 = false, raid5 = false, raid6 = false, raid5WriteBack = false;
    bool configurableLine = false;
    bool line64 = false, line128 = false, line256 = false;
    bool sizesFromPage = false;
    std::uint32_t maxStrip = 0, minStrip = 0, maxStripe = 0, minStripe = 0;
};

CachingFlags fromPage(Schema::ReplyBytes page) {
    // Bytes the page's length does not cover read as 0.
    CachingFlags f;
    // Read ahead of the support test because the enabled attribute is published even for a
    // controller without support.
    f.enabled = replyBit(page, 5, 0);
    f.supported = replyBit(page, 4, 5);
    if (!f.supported) return f;
    f.raid1 = replyBit(page, 4, 1);
    f.raid5 = replyBit(page, 4, 2);
    f.raid6 = replyBit(page, 4, 3);
    f.raid5WriteBack = replyBit(page, 4, 4);
    f.configurableLine = replyBit(page, 4, 7);
    f.version = Schema::replyByte(page, 6);
    // This also chooses what is published later: a shorter page leaves sizesFromPage false, and
    // the fixed limits are used instead of zeros.
    if (pageLength(page) > 15) {
        f.sizesFromPage = true;
        f.maxStrip = Schema::replyDword(page, 7);
        f.minStrip = Schema::replyDword(page, 11);
        f.maxStripe = Schema::replyDword(page, 15);
        f.minStripe = Schema::replyDword(page, 19);
    }
    // Without the configurable bit the line bits are ignored, and the publisher reports the 64 KB
    // line alone.
    if (f.configurableLine) {
        f.line64 = replyBit(page, 23, 0);
        f.line128 = replyBit(page, 23, 1);
        f.line256 = replyBit(page, 23, 2);
    }
    return f;
}

// The identify reply has no strip sizes or cache-line bits, so this source leads to the fixed
// limits and the 64 KB line.
CachingFlags fromIdentify(Schema::ReplyBytes identify) {
    CachingFlags f;
    f.supported = replyBit(identify, 124, 0);
    f.enabled = replyBit(identify, 124, 7);
    if (!f.supported) return f;
    f.version = Schema::replyByte(identify, 125);
    // Version 0 or 1 leaves all four RAID flags false, whatever the bits of byte 124 say.
    if (f.version >= 2) {
        f.raid1 = replyBit(identify, 124, 1);
        f.raid5 = replyBit(identify, 124, 2);
        f.raid6 = replyBit(identify, 124, 3);
        f.raid5WriteBack = replyBit(identify, 124, 4);
    }
    return f;
}

void setNumber(Schema::ArrayController& controller, const std::string& name, const Core::AttributeValue& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// Builds the name used for both writing and reading back, for example
// ATTR_NAME_SSD_CACHING_ALGO0_TYPE for 0 and "TYPE". The number is the position in the reply, not
// the algorithm type.
std::string algorithmName(std::size_t i, const char* field) {
    return "ATTR_NAME_SSD_CACHING_ALGO" + std::to_string(i) + "_" + field;
}

void publishCacheRamInfo(Schema::ArrayController& controller) {
    SenseControllerCacheRamInfo command;
    Core::OperationReturn own;
    publishCommandStatus(command, &controller, own);
    // A failed command leaves the memory and algorithm attributes unset; the caller goes on with
    // the strip sizes and cache lines.
    if (!own.isSuccess()) return;
    Schema::ReplyBytes reply(command.data(), command.dataLength());
    setNumber(controller, "ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE", Schema::replyDword(reply, 7));
    setNumber(controller, "ATTR_NAME_SSD_CACHING_MEMORY_USED", Schema::replyDword(reply, 3));
    std::uint16_t length = Schema::replyWord(reply, 0);
    // The test for 9 keeps the unsigned subtraction from wrapping to a huge count. A length of 23
    // gives (23 - 9) / 7 = 2 entries, at bytes 11 and 18; a partial entry is dropped by the
    // division.
    std::size_t entries = length < 9 ? 0 : (length - 9u) / 7u;
    for (std::size_t i = 0; i < entries && i < kMaxAlgorithms; ++i) {
        std::size_t at = 11 + 7 * i;
        // An entry the reply does not hold is not read.
        if (!Schema::replyHolds(reply, at, 7)) break;
        setNumber(controller, algorithmName(i, "TYPE"), Schema::replyByte(reply, at));
        setNumber(controller, algorithmName(i, "BYTES_PER_CACHE_LINE"), Schema::replyByte(reply, at + 1));
        setNumber(controller, algorithmName(i, "FIXED_HEADER_SIZE"), Schema::replyWord(reply, at + 2));
        setNumber(controller, algorithmName(i, "DATAVOLS_PER_CACHEVOL"), Schema::replyByte(reply, at + 4));
        setNumber(controller, algorithmName(i, "MAXCACHEVOL_BITS"), Schema::replyByte(reply, at + 5));
        setNumber(controller, algorithmName(i, "MAXDATAVOL_BITS"), Schema::replyByte(reply, at + 6));
    }
}

// A decimal attribute text as an 8-bit number (0 when it is not one).
std::uint8_t byteOf(Core::Device& device, const std::string& name) {
    std::string text = device.getAttributeString(name);
    // At most three digits reach stoul, so it can neither throw nor overflow; "256" passes this
    // test and is turned into 0 below.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    unsigned value = static_cast<unsigned>(std::stoul(text));
    return value > 255 ? 0 : static_cast<std::uint8_t>(value);
}

}  // namespace

void publishSSDCachingInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    if (!controller.IsRAIDModeEnabled()) return;
    // An absent feature page does not fall back to the identify reply.
    CachingFlags f = featurePagesInUse ? fromPage(Schema::ArrayController::FindFeaturePage(featurePages, 1, 2))
                                       : fromIdentify(identify);
    // With the capability mask off, support is reported as no and the details are skipped, but the
    // enabled attribute still shows the controller's own flag.
    bool supported = f.supported && Core::CapabilityMask::drevelSupport.load();
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_SUPPORTED", supported);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_ENABLED", f.enabled);
    if (!supported) return;
    setNumber(controller, "ATTR_NAME_SSD_CACHING_VERSION", f.version);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED", f.raid1);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED", f.raid5);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED", f.raid6);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED", f.raid5WriteBack);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_4K_DATA_VOLS_SUPPORTED", false);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_4K_CACHE_VOLS_SUPPORTED", false);
    publishCacheRamInfo(controller);
    if (f.sizesFromPage) {
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB", f.maxStrip);
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB", f.minStrip);
        // With configurable cache lines the stripe limits are left out and only the strip limits
        // are published.
        if (!f.configurableLine) {
            setNumber(controller, "ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB", f.maxStripe);
            setNumber(controller, "ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB", f.minStripe);
        }
    } else {
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB", 64);
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB", 8);
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB", 64);
        setNumber(controller, "ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB", 64);
    }
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_CONFIG_CACHE_LINE_SUPPORTED", f.configurableLine);
    // A fixed cache line counts as 64 KB: that size is then true and the two larger ones false.
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED", f.configurableLine ? f.line64 : true);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_128KB_CACHE_LINE_SUPPORTED", f.configurableLine && f.line128);
    setYesNo(controller, "ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED", f.configurableLine && f.line256);
}

std::uint64_t ssdCachingMaxDataVolumeSize(Core::Device& controller, int type) {
    // The maximum data-volume bits of the four slots, from this controller's
    // algorithms (a later algorithm of the same slot wins).
    std::array<std::uint8_t, 4> bits{};
    for (std::size_t i = 0; i < kMaxAlgorithms; ++i) {
        std::string typeName = algorithmName(i, "TYPE");
        if (!controller.hasAttribute(typeName)) continue;
        std::uint8_t algorithm = byteOf(controller, typeName);
        // Covers type 0 and a text that is not an 8-bit number, so neither can overwrite a slot.
        if (algorithm == 0) continue;
        // Types 1 to 4 map to slots 0 to 3; a higher type, such as 7, shares slot 1 with type 2.
        std::size_t slot = algorithm >= 1 && algorithm <= 4 ? algorithm - 1u : 1u;
        bits[slot] = byteOf(controller, algorithmName(i, "MAXDATAVOL_BITS"));
    }
    // The largest supported line decides, so 256 KB has to be tested before 128 KB.
    std::uint64_t factor = controller.isTrue("ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED")   ? 512
                           : controller.isTrue("ATTR_NAME_SSD_CACHING_128KB_CACHE_LINE_SUPPORTED") ? 256
                                                                                                    : 128;
    // The same mapping as for the algorithms above: a type outside 1 to 4 reads slot 1.
    std::size_t slot = type == 1 ? 0 : type == 3 ? 2 : type == 4 ? 3 : 1;
    std::uint8_t b = bits[slot];
    // No algorithm filled the slot, or its bits were 0; without this test the result would be the
    // factor times 1.
    if (b == 0) return 0;
    // 64 needs its own case, since b % 64 would make it a shift by 0. With 20 bits and factor 128
    // the result is 128 * 1048576 = 134217728 blocks.
    std::uint64_t span = b == 64 ? 0x00FFFFFFFFFFFFFFull : std::uint64_t{1} << (b % 64);
    // The product saturates instead of wrapping.
    if (span > std::numeric_limits<std::uint64_t>::max() / factor) return std::numeric_limits<std::uint64_t>::max();
    return factor * span;
}

void publishCacheableDataVolumeSizeRange(Schema::ArrayController& controller) {
    int type = controller.getAttributeString("ATTR_NAME_SSD_CACHING_VERSION") == "1" ? 2 : 1;
    // Halving turns 512-byte blocks into KB: 134217728 blocks become 67108864. Without algorithm
    // attributes the maximum is 0, while the minimum is published all the same.
    publishAttribute(&controller,
                     Core::Attribute("ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB",
                                     Core::AttributeValue(ssdCachingMaxDataVolumeSize(controller, type) / 2)),
                     false);
    publishAttribute(&controller,
                     Core::Attribute("ATTR_NAME_SSD_CACHING_MIN_CACHEABLE_DATA_VOLUME_SIZE_KB",
                                     Core::AttributeValue(kMinCacheableBlocks / 2)),
                     false);
}

}  // namespace Operations
