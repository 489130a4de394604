/*
 * Reads a drive's serial replacement from its scenario entry and picks the serial number by
 * counting the replies that carry it.
 */
#include "sim/storage/reported_serial.h"

#include "sim/scenario_reader.h"

namespace sim::storage {

std::optional<SerialReplacement> readSerialReplacement(ScenarioObject& entry, std::size_t width) {
    auto after = entry.optionalObject("serialAfter");
    if (!after) return std::nullopt;
    SerialReplacement replacement;
    replacement.serialNumber = after->text("serialNumber", "");
    if (replacement.serialNumber.empty()) after->fail("serialNumber", "is required");
    if (replacement.serialNumber.size() > width)
        after->fail("serialNumber", "has more than " + std::to_string(width) + " characters");
    replacement.reads = after->number<std::uint32_t>("reads", 0);
    after->finish();
    return replacement;
}

// With reads = 2, counts 0 and 1 give the drive's own number and count 2 onwards the replacement;
// with reads = 0 the replacement shows at once.
const std::string& ReportedSerial::current() const {
    return replacement_ && reads_ >= replacement_->reads ? replacement_->serialNumber : own_;
}

std::string ReportedSerial::read() {
    std::string serial = current();
    ++reads_;
    return serial;
}

}  // namespace sim::storage
