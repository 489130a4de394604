#pragma once
// The serial number a SAS, SATA or NVMe drive reports, and the drive that
// takes its place ("serialAfter": {"reads": n, "serialNumber": text}): the
// first n replies that carry the serial number give the drive's own, every
// later one the other drive's, as when the drive is swapped between its
// discovery and a flash.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct SerialReplacement {
    std::string serialNumber;
    std::uint32_t reads = 0;
};

// The member "serialAfter" of a drive's entry (a serial number of at most
// width characters); nothing when absent.
std::optional<SerialReplacement> readSerialReplacement(ScenarioObject& entry, std::size_t width);

class ReportedSerial {
public:
    ReportedSerial(std::string own, std::optional<SerialReplacement> replacement)
        : own_(std::move(own)), replacement_(std::move(replacement)) {}

    // The serial number a reply carries now, without counting it.
    const std::string& current() const;
    // The serial number of one more reply that carries it.
    std::string read();

private:
    std::string own_;
    std::optional<SerialReplacement> replacement_;
    std::uint32_t reads_ = 0;
};

}  // namespace sim::storage
