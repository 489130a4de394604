#pragma once
// The temperature sensors of an array controller, read once with SENSE
// SENSOR INFO (BMIC 78h, selector 1 in the drive byte) when the reader is
// made, and held for one discovery run.
//
// The reply, little-endian:
//   0           u32  number of sensor records; above 32 the reply counts as
//                    holding none
//   12 + 47 i   the 47-byte record of sensor i:
//     4    u32  current temperature
//     10   u8   location code (0 inlet ambient, 1 ASIC, 2 top, 3 bottom,
//               4 front, 5 back, 6 cache, 7 capacitor)
//     13   u16  not 0 when the reading is the controller's own temperature
//               of that location
//     15   u32  highest temperature since power-on
// A failed command leaves no record; a record that does not lie wholly in
// the bytes the reply holds is not read.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Schema {
class ArrayController;
}

namespace Operations {

class SensorData {
public:
    static constexpr std::size_t kRecordLength = 47;
    static constexpr std::uint32_t kMaxSensors = 32;
    using SensorInfo = std::array<std::uint8_t, kRecordLength>;

    // Sends the command to the controller; the controller need not outlive
    // the reader.
    explicit SensorData(Schema::ArrayController& controller);
    // From a reply already read.
    explicit SensorData(std::span<const std::uint8_t> reply);

    // The number of records read (0 to 32).
    std::uint32_t sensorCount() const { return static_cast<std::uint32_t>(records_.size()); }
    // Record index, or null when the index is not below the count.
    const SensorInfo* getSensor(std::uint32_t index) const;

    // The fields of a record.
    static std::uint32_t currentValue(const SensorInfo& record);
    static std::uint8_t location(const SensorInfo& record);
    static std::uint16_t controllerReading(const SensorInfo& record);
    static std::uint32_t maxValueSincePowerOn(const SensorInfo& record);

private:
    void readRecords(std::span<const std::uint8_t> reply);
    std::vector<SensorInfo> records_;
};

}  // namespace Operations
