/*
 * Projects how many days an SSD has left from its wear percentage and power-on hours, and
 * publishes the days with two warnings on the drive. Both publishers share the same calculation
 * and differ in what they do when an input is unknown. The two ATA readers obtain these inputs
 * from log pages and answer 0 on failure, which the publishers treat as unknown.
 */
#include "varn/operations/readers/ssd_wear_estimate.h"

#include <algorithm>

#include "varn/commands/ata_command.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

void publish(Core::Device& drive, const char* name, const std::string& value) {
    publishAttribute(&drive, Core::Attribute(name, Core::AttributeValue(value)), false);
}

struct Estimate {
    double days;
    double used;
};

// Assumes wear goes on at the average rate so far. 10 percent after 2400 hours is 0.1 percent a
// day, so the remaining 90 percent lasts 900 days. Both inputs must be above 0, which the callers
// check, or this divides by zero.
Estimate estimate(double percentageUsed, double powerOnHours) {
    const double used = std::min(percentageUsed, 100.0);
    return {(100.0 - used) / ((used / powerOnHours) * 24.0), used};
}

void publishDays(Core::Device& drive, double days) {
    // The low 32 bits of the truncated count.
    const auto whole = static_cast<std::uint64_t>(days < 0.0 ? 0.0 : std::min(days, 1.8e19));
    publish(drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT",
            Common::toString<std::uint32_t>(static_cast<std::uint32_t>(whole)));
}

const char* utilizationWarning(double used) {
    // The higher limit is tested first; 98 percent used means 2 percent left, and 95 means 5.
    if (used >= 98.0) return "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT";
    if (used >= 95.0) return "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT";
    return "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE";
}

bool readStatisticsPage(ATADevice& device, std::uint8_t page, std::uint8_t (&buffer)[512]) {
    ATAReadLogExt read(0x04, page, 1, buffer, sizeof buffer);
    return read.execute(device);
}

}  // namespace

// Publishes both warnings even for unknown inputs, as false and none; only the days are then left
// out.
void publishWearOutWarnings(Core::Device& drive, double percentageUsed, double powerOnHours) {
    bool within56Days = false;
    const char* warning = "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE";
    const double used = std::min(percentageUsed, 100.0);
    if (powerOnHours > 0.0 && used > 0.0) {
        Estimate e = estimate(percentageUsed, powerOnHours);
        publishDays(drive, e.days);
        within56Days = e.days <= 56.0;
        warning = utilizationWarning(e.used);
    }
    publish(drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING",
            within56Days ? "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE" : "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE");
    publish(drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING", warning);
}

void publishWearOutWarningsIfKnown(double percentageUsed, std::uint64_t powerOnHours, Core::Device& drive) {
    // Unlike publishWearOutWarnings, unknown inputs publish nothing, so existing attributes stay
    // as they are. The negated comparison also rejects NaN.
    if (!(percentageUsed > 0.0) || powerOnHours == 0) return;
    Estimate e = estimate(percentageUsed, static_cast<double>(powerOnHours));
    publishDays(drive, e.days);
    publish(drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING",
            e.days <= 56.0 ? "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE" : "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE");
    publish(drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING", utilizationWarning(e.used));
}

std::uint32_t readATAPowerOnHours(ATADevice& device) {
    std::uint8_t page[512] = {};
    if (!readStatisticsPage(device, 0x01, page)) return 0;
    // Assembled low byte first: 10h, 27h, 0, 0 gives 10000 hours.
    return std::uint32_t(page[16]) | std::uint32_t(page[17]) << 8 | std::uint32_t(page[18]) << 16 |
           std::uint32_t(page[19]) << 24;
}

std::uint8_t readATAPercentageUsed(ATADevice& device) {
    std::uint8_t page[512] = {};
    if (!readStatisticsPage(device, 0x07, page)) return 0;
    // Values above 100 are cut to 100, so 255 reads as fully used.
    return std::min<std::uint8_t>(page[8], 100);
}

}  // namespace Operations
