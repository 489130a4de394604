/*
 * Copies temperature sensor records out of a controller reply and decodes their fields. Both
 * constructors feed readRecords, which fills the vector once; the static accessors then work on a
 * single copied record, independent of the reply buffer.
 */
#include "varn/operations/readers/sensor_data.h"

#include <algorithm>

#include "varn/commands/bmic_command_classes.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

constexpr std::size_t kCount = 0;
constexpr std::size_t kRecords = 12;
constexpr std::size_t kCurrent = 4;
constexpr std::size_t kLocation = 10;
constexpr std::size_t kControllerReading = 13;
constexpr std::size_t kMaxSincePowerOn = 15;

// Assembles the value byte by byte, as fields such as the one at 15 are not aligned: 2D 00 00 00
// gives 45.
std::uint32_t le32(const SensorData::SensorInfo& record, std::size_t at) {
    return static_cast<std::uint32_t>(record[at]) | static_cast<std::uint32_t>(record[at + 1]) << 8 |
           static_cast<std::uint32_t>(record[at + 2]) << 16 | static_cast<std::uint32_t>(record[at + 3]) << 24;
}

}  // namespace

SensorData::SensorData(Schema::ArrayController& controller) {
    SenseSensorInfoTemps sense;
    // The outcome decides nothing: a failed command leaves the zeroed
    // buffer, which holds no record.
    if (sense.execute(static_cast<BMICDevice&>(controller))) readRecords({sense.data(), sense.dataLength()});
}

SensorData::SensorData(std::span<const std::uint8_t> reply) { readRecords(reply); }

void SensorData::readRecords(std::span<const std::uint8_t> reply) {
    if (!Schema::replyHolds(reply, kCount, 4)) return;
    const std::uint32_t count = Schema::replyDword(reply, kCount);
    // An implausible count discards the whole reply instead of being cut down to the limit.
    if (count > kMaxSensors) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t start = kRecords + kRecordLength * i;
        // Record 2 starts at 12 + 2 * 47 = 106 and needs bytes up to 152. Later records lie
        // further on, so the first incomplete one ends the loop.
        if (!Schema::replyHolds(reply, start, kRecordLength)) break;
        SensorInfo record;
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(start), kRecordLength, record.begin());
        records_.push_back(record);
    }
}

// The pointer refers into the reader's own vector, so it must not outlive the reader.
const SensorData::SensorInfo* SensorData::getSensor(std::uint32_t index) const {
    return index < records_.size() ? &records_[index] : nullptr;
}

std::uint32_t SensorData::currentValue(const SensorInfo& record) { return le32(record, kCurrent); }
std::uint8_t SensorData::location(const SensorInfo& record) { return record[kLocation]; }
std::uint16_t SensorData::controllerReading(const SensorInfo& record) {
    return static_cast<std::uint16_t>(record[kControllerReading] | record[kControllerReading + 1] << 8);
}
std::uint32_t SensorData::maxValueSincePowerOn(const SensorInfo& record) { return le32(record, kMaxSincePowerOn); }

}  // namespace Operations
