// The decoders of the controller readers, from reply bytes built here from
// the layouts: online firmware activation (page 14/6), signed firmware and
// the extended flags (page 12/1 and the identify bits), the cache-operation
// rule and the adapter type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_replies.h"
#include "varn/operations/readers/online_firmware_activation_support.h"
#include "varn/operations/readers/read_array_controller_info.h"
#include "varn/operations/readers/signed_firmware_support.h"

namespace {

using namespace ReaderTest;
using Operations::OFASupport;
using Operations::SignedFirmwareFlags;

// Feeds hand-built controller replies to the decoders and compares the results with tables. The
// builders lay out feature pages and identify or cache replies byte by byte; pageEntry takes a
// page's bytes from byte 4 on, and their count becomes the page length. The cases concentrate on
// what may be believed: a field beyond the stated length, or beyond the valid part of the identify
// reply, must read as false even when its bits are set. The signed-firmware tests share a helper
// that flattens the flags into a text of 0s and 1s.
TEST(OnlineFirmwareActivationSupport, PageFourteenSubpageSix) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> page;  // empty: absent
        // In the order supported, enabled, soft reset, version. The first three are bits 0, 1 and
        // 2 of byte 5 and the version is byte 6: 05h, 03h give supported, not enabled, soft reset,
        // version 3. Byte 4 has no influence, as the row with FFh shows, and {} means everything
        // false and version 0.
        OFASupport expected;
    } cases[] = {
        {"absent", {}, {}},
        // The page counts only with a length above 2, whatever byte 5 holds.
        {"length 2", pageEntry(14, 6, {0x00, 0x07}), {}},
        {"supported, soft reset, version 3", pageEntry(14, 6, {0x00, 0x05, 0x03}), {true, false, true, 3}},
        {"supported and enabled", pageEntry(14, 6, {0xFF, 0x03, 0x01}), {true, true, false, 1}},
        {"not supported, other bits set", pageEntry(14, 6, {0x00, 0x06, 0x09}), {false, true, true, 9}},
        {"longer page", pageEntry(14, 6, {0x00, 0x01, 0x02, 0xFF}), {true, false, false, 2}},
    };
    for (const Case& c : cases) {
        OFASupport got = Operations::decodeOFASupport(c.page);
        EXPECT_EQ(got.supported, c.expected.supported) << c.what;
        EXPECT_EQ(got.enabled, c.expected.enabled) << c.what;
        EXPECT_EQ(got.softResetSupported, c.expected.softResetSupported) << c.what;
        EXPECT_EQ(got.version, c.expected.version) << c.what;
    }
}

// The 26 values in the order of the struct, as a text of 0 and 1.
std::string bits(const SignedFirmwareFlags& f) {
    // The position in this array is the position in every expected text of the two tests below, so
    // adding or moving an entry means rewriting all of those texts. Counting from 0, VOD is at 2
    // and 3 and the diagnostic mode at 13.
    bool values[] = {f.signedFirmwareBypass,
                     f.signedFirmwareRequired,
                     f.vodSupported,
                     f.vodEnabled,
                     f.aceSupported,
                     f.aceEnabled,
                     f.vomu2Supported,
                     f.vomu2Enabled,
                     f.moveLunSupported,
                     f.moveLunEnabled,
                     f.lunProfilingSupported,
                     f.lunProfilingEnabled,
                     f.inconsistencyEventNotificationControl,
                     f.diagnosticModeEnabled,
                     f.dcacheErrorHandlingSupported,
                     f.icacheErrorHandlingSupported,
                     f.clearNvramSupported,
                     f.familyIdSupported,
                     f.missingDriveCountSupported,
                     f.flashControllerOnce,
                     f.debugTokenSupported,
                     f.persistentEventLogSupported,
                     f.persistentEventLogPolicyChangeSupported,
                     f.ubmCapsFieldSupported,
                     f.ubmFwChunkingSupported,
                     f.hardwareSecurityCommandSupported};
    std::string text;
    for (bool v : values) text += v ? '1' : '0';
    return text;
}

//                          bypass, required, vod s/e, ace s/e, vomu2 s/e, move s/e, prof s/e, incons, diag,
//                          dcache, icache, nvram, family, missing, once, debug, pel, pel policy, ubm caps,
//                          chunking, hw security
TEST(SignedFirmwareSupport, PageTwelveSubpageOne) {
    struct Case {
        const char* what;
        // Element i is page byte i + 4, so nine elements are needed to reach byte 12. In the row
        // with every bit set, positions 6 and 7 stay 0: the vomu2 flags do not come from this page
        // but from identify byte 122.
        std::vector<std::uint8_t> data;  // page bytes 4 onwards; the length is their count
        const char* expected;
    } cases[] = {
        {"absent", {}, "00000000000000000000000000"},
        // Byte 6 lies beyond a length of 2: bypass false whatever it holds.
        {"required, length 2", {0x00, 0x20}, "01000000000000000000000000"},
        {"bypass, length 3", {0x00, 0x00, 0x01}, "10000000000000000000000000"},
        {"VOD and ACE", {0x00, 0x03}, "00111100000000000000000000"},
        {"move LUN and profiling", {0x00, 0x18, 0x06}, "00000000111100000000000000"},
        {"byte 4: inconsistency, diagnostic", {0x11}, "00000000000011000000000000"},
        {"cache error handling", {0x00, 0xC0}, "00000000000000110000000000"},
        {"byte 7", {0x00, 0x00, 0x00, 0xC7}, "00000000000000001111100000"},
        // Byte 12 lies beyond a length of 8.
        {"length 8", {0, 0, 0, 0, 0, 0, 0, 0x81}, "00000000000000000000011000"},
        {"length 8, byte 12 not covered", {0, 0, 0, 0, 0, 0, 0, 0x00}, "00000000000000000000000000"},
        {"length 9", {0, 0, 0, 0, 0, 0, 0, 0x00, 0x07}, "00000000000000000000000111"},
        {"every bit", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "11111100111111111111111111"},
    };
    for (const Case& c : cases) {
        // No data stands for an absent page, passed as an empty vector, which is not the same
        // input as a page whose length is 0.
        std::vector<std::uint8_t> page = c.data.empty() ? std::vector<std::uint8_t>() : pageEntry(12, 1, c.data);
        EXPECT_EQ(bits(Operations::decodeSignedFirmwarePage(page)), c.expected) << c.what;
    }
}

// The same flags taken from the identify reply. Bits 2 to 5 of byte 118 carry VOD and ACE, so 3Ch
// sets all four and 04h only VOD supported.
TEST(SignedFirmwareSupport, IdentifyBits) {
    struct Case {
        const char* what;
        Reply identify;
        // Sets both VOD flags, supported and enabled, even though the reply's own bits are clear.
        bool forced;
        // The fields at 268 and 286 count only as far as the reply declares itself valid. With a
        // limit of 286 the flag from 268 survives and the two cache error flags from 286 are
        // dropped; without the extended fields' validity, none of them count.
        const char* expected;
    } cases[] = {
        {"nothing", identifyWithExtendedFields(), false, "00000000000000000000000000"},
        {"VOD forced by name", identifyWithExtendedFields(), true, "00110000000000000000000000"},
        {"byte 118", identifyWithExtendedFields().byte(118, 0x3C), false, "00111100000000000000000000"},
        {"VOD supported only", identifyWithExtendedFields().byte(118, 0x04), false, "00100000000000000000000000"},
        {"byte 122", identifyWithExtendedFields().byte(122, 0x3F), false, "00000011111100000000000000"},
        {"diagnostic mode", identifyWithExtendedFields().byte(41, 0x02), false, "00000000000001000000000000"},
        {"extended flags", identifyWithExtendedFields().bit(268, 4).bit(286, 20).bit(286, 21), false,
         "00000000000010110000000000"},
        // Valid up to 286: the extended flags count, the second ones do not.
        {"second flags not valid", identifyWithExtendedFields(286).bit(268, 4).bit(286, 20).bit(286, 21), false,
         "00000000000010000000000000"},
        {"flags not valid", Reply(1024).dword(240, 1024).bit(268, 4).bit(286, 20), false,
         "00000000000000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(Operations::decodeSignedFirmwareIdentify(c.identify.bytes(), c.forced)), c.expected) << c.what;
}

// Three sources in falling priority: the feature page when pages are in use, then bit 7 of the
// second flags at 286 if that field is valid, then byte 210 of the cache reply. Bit 7 is inverted:
// set means not supported.
TEST(ControllerInfo, CacheOperationsSupported) {
    // The replies and pages are named locals because the table keeps only spans and pointers to
    // them; temporaries would be gone before the loop runs.
    Reply cacheOn = Reply(512).byte(210, 1);
    Reply cacheOff = Reply(512);
    FeaturePages withBit = FeaturePages().page(1, 1, {0x04});
    // FBh is every bit except 04h, so this page fails only if exactly that bit is tested.
    FeaturePages withoutBit = FeaturePages().page(1, 1, {0xFB});
    FeaturePages emptyPage = FeaturePages().page(1, 1, {});
    FeaturePages otherPage = FeaturePages().page(1, 2, {0x04});
    Reply noFlags(1024);
    struct Case {
        const char* what;
        Reply identify;
        std::span<const std::uint8_t> pages;
        // Once pages are in use, an absent or empty page means false; there is no falling back to
        // the cache reply.
        bool inUse;
        // Where a higher source decides, this is chosen to say the opposite of the expected
        // result, so a decoder that consulted the wrong source would fail the row.
        const Reply* cache;
        bool expected;
    } cases[] = {
        {"page bit set", noFlags, withBit.bytes(), true, &cacheOff, true},
        {"page bit clear", noFlags, withoutBit.bytes(), true, &cacheOn, false},
        {"page of length 0", noFlags, emptyPage.bytes(), true, &cacheOn, false},
        {"page absent", noFlags, otherPage.bytes(), true, &cacheOn, false},
        {"second flags, bit 7 clear", identifyWithExtendedFields(), {}, false, &cacheOff, true},
        {"second flags, bit 7 set", identifyWithExtendedFields().bit(286, 7), {}, false, &cacheOn, false},
        {"older controller, byte 210 set", noFlags, {}, false, &cacheOn, true},
        {"older controller, byte 210 clear", noFlags, {}, false, &cacheOff, false},
        {"valid up to 286 only", identifyWithExtendedFields(286).bit(286, 7), {}, false, &cacheOn, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Operations::cacheOperationsSupported(c.identify.bytes(), c.pages, c.inUse, c.cache->bytes()),
                  c.expected)
            << c.what;
}

// An unknown family gives the generic type even with a name that would otherwise match. For the
// other families the whole name decides, not its beginning: with OEM1, N001 is PELLOR while N002
// is VOREL.
TEST(ControllerInfo, AdapterType) {
    const std::string family = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
    struct Case {
        // Owns its text, since family + "..." is a temporary that a const char* would outlive.
        std::string family;
        std::string name;
        const char* expected;
    } cases[] = {
        {family + "UNKNOWN", "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P001", "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER"},
        {family + "PORVATH", "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P001", "ATTR_VALUE_ADAPTER_TYPE_PELLOR"},
        {family + "PORVATH", "ATTR_VALUE_CONTROLLER_NAME_R4210", "ATTR_VALUE_ADAPTER_TYPE_VOREL"},
        // A Pellor name counts only with its own family.
        {family + "GONTRA", "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P001", "ATTR_VALUE_ADAPTER_TYPE_VOREL"},
        {family + "GONTRA", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K021", "ATTR_VALUE_ADAPTER_TYPE_PELLOR"},
        {family + "NUVREL", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G037", "ATTR_VALUE_ADAPTER_TYPE_PELLOR"},
        {family + "OEM1", "ATTR_VALUE_CONTROLLER_NAME_OEM1_N001", "ATTR_VALUE_ADAPTER_TYPE_PELLOR"},
        {family + "OEM1", "ATTR_VALUE_CONTROLLER_NAME_OEM1_N002", "ATTR_VALUE_ADAPTER_TYPE_VOREL"},
        {family + "LODRIX", "ATTR_VALUE_CONTROLLER_NAME_P8400", "ATTR_VALUE_ADAPTER_TYPE_VOREL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Operations::adapterTypeValue(c.family, c.name), c.expected) << c.family << " " << c.name;
}

}  // namespace
