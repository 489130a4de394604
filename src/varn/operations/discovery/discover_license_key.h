#pragma once
// "OPERATION_DISCOVER_LICENSE_KEYS": the licence keys an array controller
// holds (BMIC 73h key records), one Schema::LicenseKey child per record with
// the feature it unlocks, its status, the date it was entered and the
// items of the key. The controller's data are reported, never judged.
//
// The key records reply, little-endian:
//   0          u16  byte length of the records; count = length / 130 (8 bits)
//   4 + 130 i  record i:
//     0    8 characters  feature name (up to the first NUL)
//     8    text          the key (up to the first NUL, at most up to the items)
//     36   36 bytes      item list: type byte, length byte (not read), value
//     104  day, month, u16 year: the date the key was entered
//     128  u16           status flags
// Records that do not lie wholly inside the reply are not read.
//
// The key text is a secret of the controller's owner: it is published on
// the key (and is part of its identity), and registered with the debug log
// so that it is masked in every line.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// One key record of a key-records reply.
struct KeyRecord {
    std::string featureName;
    std::string keyText;
    std::string entryDate;  // year-month-day
    std::uint16_t statusFlags = 0;
    std::span<const std::uint8_t> bytes;  // the whole 130-byte record
};

// The records of a reply, in order.
std::vector<KeyRecord> keyRecords(std::span<const std::uint8_t> reply);

// One item of a record's item list, its value little-endian.
struct KeyItem {
    std::uint8_t type = 0;
    std::uint32_t value = 0;
    std::string text;  // type 2: the product's two characters, up to a NUL
};
// The items of a record in list order. The scan ends at a type 0, or once
// the index reaches 36; an unknown type advances by one byte; a value that
// would run past the record ends it.
std::vector<KeyItem> keyItems(std::span<const std::uint8_t> record);

// The first status bit set, in the order 10h 08h 04h 02h 01h, as prefix +
// "KEY_EXPIRED", "HARDWARE_MISMATCH", "SERIAL_NUMBER_MISMATCH",
// "UNKNOWN_FEATURE_NAME", "DUPLICATE_FEATURE_NAME"; prefix + "OK" for none.
std::string keyStatusText(std::uint16_t flags, const std::string& prefix);
// A type-4 item's licence type (low four bits) as prefix + "FLEX_LICENSE",
// "DEMO_LICENSE", "DEMO_WITH_SEATS_LICENSE", "FREE_FLEX_LICENSE",
// "SITE_LICENSE" or "UNKNOWN".
std::string licenseTypeText(std::uint32_t value, const std::string& prefix);
// A packed transaction date: day - 1 in bits 0-4, then
// (year - 2001) × 12 + month - 1; as year-month-day.
std::string transactionDateText(std::uint32_t packed);

class DiscoverLicenseKey : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverLicenseKey> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_LICENSE_KEYS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Array controllers that support licence keys, unless an online
    // firmware activation runs.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
