// The drive readers' small helpers: the marketed capacity, the location
// hint, the wear-out estimate and the little-endian hexadecimal form.
#include <gtest/gtest.h>

#include <string>

#include "../test_devices.h"
#include "varn/operations/readers/drive_location_and_capacity.h"
#include "varn/operations/readers/drive_log_mappers.h"
#include "varn/operations/readers/ssd_wear_estimate.h"

namespace {

using optest::PlainDevice;

// Checks small drive calculations. Three tests loop over tables, building a fresh drive for each
// row with just the attributes that row gives, then compare the returned text or the published
// attributes. A nullptr in a row leaves the attribute off, so absence is tested apart from a value
// of 0. The wear test reads its results through this helper, which gives "-" for an attribute that
// was not set, so one string comparison covers both outcomes.
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

TEST(MarketingBlockCount, TableRowsAndTheFormula) {
    struct Case {
        const char* totalBlocks;  // nullptr: absent
        const char* blockSize;    // nullptr: absent
        // Decimal text, empty where there is no capacity. The formula is more than a unit
        // conversion: 2000000000 blocks of 4096 bytes are 8.192 x 10^12 bytes, while the expected
        // 2174327200 blocks come to about 8.1 x 2^40 bytes.
        const char* want;
    } cases[] = {
        {"1953525168", "4096", "2147483648"},  // the table, whatever the block size
        {"1000204886", "512", "1073951540"},
        {"2000000000", nullptr, "2147483650"},
        {"2000000000", "4096", "2174327200"},
        {nullptr, "512", ""},
        {"2000000000", "0", ""},  // no capacity from a block size of 0
    };
    for (const Case& c : cases) {
        auto drive = optest::make<PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:1");
        if (c.totalBlocks) drive->setAttribute(Core::Attribute("ATTR_NAME_TOTAL_BLOCKS", c.totalBlocks));
        if (c.blockSize) drive->setAttribute(Core::Attribute("ATTR_NAME_BLOCK_SIZE", c.blockSize));
        EXPECT_EQ(Operations::getMarketingBlockCount(*drive), c.want) << (c.totalBlocks ? c.totalBlocks : "-");
    }
}

TEST(LocationHint, OnlyBaysSixAndSevenOfBoxZeroBehindTheOneModel) {
    // The first two rows are the only ones with a real hint; each later row changes one condition.
    // A missing box does not count as box 0.
    struct Case {
        const char* controllerName;
        const char* box;
        const char* bay;
        const char* want;
    } cases[] = {
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", "0", "7", "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY"},
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", "0", "6", "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY"},
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", "0", "5", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", "1", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", nullptr, "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {"ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "0", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
    };
    for (const Case& c : cases) {
        auto controller = optest::make<PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "C:1");
        controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_NAME", c.controllerName));
        auto drive = optest::make<PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:1");
        if (c.box) drive->setAttribute(Core::Attribute("ATTR_NAME_BOX", c.box));
        drive->setAttribute(Core::Attribute("ATTR_NAME_BAY", c.bay));
        EXPECT_EQ(Operations::getLocationHint(controller, *drive), c.want);
    }
}

TEST(WearOutEstimate, DaysAndWarnings) {
    // The days follow from hours / 24 * (100 - used) / used, cut to a whole number: 250 hours at 3
    // % give 10.4 * 97 / 3 = 336, and 10000 hours at 97 % give 12, which is under 56. Usage above
    // 100 % gives 0 days, not a negative number.
    struct Case {
        double used;
        double hours;
        bool ifKnown;
        const char* days;
        const char* within56;
        const char* warning;
    } cases[] = {
        {3, 250, false, "336", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE", "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE"},
        {97, 10000, false, "12", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT"},
        {120, 20000, false, "0", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT"},
        {5, 0, false, "-", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE", "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE"},
        {5, 0, true, "-", "-", "-"},
        {0, 5000, true, "-", "-", "-"},
        {97, 10000, true, "12", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT"},
    };
    for (const Case& c : cases) {
        auto drive = optest::make<PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "PD:1");
        // With 0 hours or 0 % used there is no rate to project from. This variant then publishes
        // nothing, whereas the other one still sets both warnings to their negative values and
        // leaves out the days. Note the different argument order.
        if (c.ifKnown)
            Operations::publishWearOutWarningsIfKnown(c.used, static_cast<std::uint64_t>(c.hours), *drive);
        else
            Operations::publishWearOutWarnings(*drive, c.used, c.hours);
        SCOPED_TRACE(std::to_string(c.used) + " " + std::to_string(c.hours));
        EXPECT_EQ(attr(*drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), c.days);
        EXPECT_EQ(attr(*drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING"), c.within56);
        EXPECT_EQ(attr(*drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING"), c.warning);
    }
}

TEST(HexFromLittleEndian, MostSignificantByteFirst) {
    // The 14 bytes not listed are zero and still print, so the text has two digits a byte and ends
    // in 0201.
    const std::uint8_t counter[16] = {0x01, 0x02};
    EXPECT_EQ(Operations::hexFromLittleEndian(counter, 16), "00000000000000000000000000000201");
    const std::uint8_t refresh[7] = {0x05, 0, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(Operations::hexFromLittleEndian(refresh, 7), "01000000000005");
    // A null pointer gives empty text even with a length of 4.
    EXPECT_EQ(Operations::hexFromLittleEndian(nullptr, 4), "");
}

}  // namespace
