#pragma once
// Reading the scenario members the SCSI target models share (see
// sim/README.md, "SCSI targets") from a device's entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario_reader.h"
#include "sim/storage/block_device_model.h"
#include "sim/storage/scsi_encoders.h"

namespace sim::storage {

// Hexadecimal text (blanks allowed between bytes) of minBytes to maxBytes
// bytes; nothing when the member is absent.
std::optional<Bytes> optionalHexBytes(ScenarioObject& entry, std::string_view name, std::size_t minBytes,
                                      std::size_t maxBytes);
// Sixteen hexadecimal digits as a number (names and addresses).
std::optional<std::uint64_t> optionalName64(ScenarioObject& entry, std::string_view name);
// A text of at most maxLength characters.
std::string boundedText(ScenarioObject& entry, std::string_view name, std::string fallback, std::size_t maxLength);
// {"D0": "hexadecimal text", ...}: pages or buffers by their one-byte code.
std::map<std::uint8_t, Bytes> bytesByCode(ScenarioObject& entry, std::string_view name);
// "senseFormat": "fixed" (default) or "descriptor"; true for descriptor.
bool descriptorSenseFormat(ScenarioObject& entry);
// "health": what LOG SENSE reports.
DriveHealth driveHealth(ScenarioObject& entry);
// "takesRevision": the revision a device runs or holds from every whole
// image it takes, whatever revision the image's header names (a firmware
// build that reports another revision than its file says): one to eight
// printable ASCII characters, as the header's revision field holds them,
// blanks at the end dropped. Empty when absent: the header's revision.
std::string takesRevision(ScenarioObject& entry);

}  // namespace sim::storage
