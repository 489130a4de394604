/*
 * Reads the license key records of an array controller and publishes one child per record. The
 * sense reply is first cut into fixed-size records by keyRecords, then keyItems walks the typed
 * items inside each record, and the visit turns every item type into its own attribute. The text
 * helpers translate status bits, license types and packed dates into attribute values. Records
 * refer to the bytes of the reply, so the sense command object has to stay alive while they are
 * used.
 */
#include "varn/operations/discovery/discover_license_key.h"

#include <cstdio>

#include "varn/commands/controller_command.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/license_key.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

// Records of 130 bytes follow a four-byte header. Within a record the feature name takes bytes 0
// to 7, the key text 8 to 35, the items 36 to 71, the entry date 104 to 107 and the status flags
// the last two bytes, 128 and 129.
constexpr std::size_t kRecordsStart = 4;
constexpr std::size_t kRecordLength = 130;
constexpr std::size_t kKeyText = 8;
constexpr std::size_t kItems = 36;
constexpr std::size_t kItemsLength = 36;
constexpr std::size_t kEntryDate = 104;
constexpr std::size_t kStatusFlags = 128;

// The characters from offset up to the first NUL, at most length of them.
std::string textField(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    std::string text;
    // The text also ends where the bytes end, so a field cut short gives what is there.
    for (std::size_t i = offset; i < offset + length && i < bytes.size() && bytes[i] != 0; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    return text;
}

// Pads with a zero, so 7 gives 07. A larger number is printed in full, and the buffer has room for
// the ten digits of a 32-bit value.
std::string twoDigits(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", value);
    return buffer;
}

// The value width of an item type; 0 for a type outside the table.
std::size_t itemWidth(std::uint8_t type) {
    // Items carry no length that the walk uses, so their type alone fixes the width. A new type
    // needs an entry here and a case in the visit.
    switch (type) {
    case 1: case 3: case 4: case 10: return 1;
    case 2: case 5: case 7: case 8: case 9: case 11: return 2;
    case 6: return 3;
    default: return 0;
    }
}

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// A list attribute with one more entry.
void appendToList(Core::Device& device, const std::string& name, const std::string& entry) {
    // The list is read, extended and published again as a whole; earlier entries keep their order
    // and duplicates are kept.
    Common::list<Core::AttributeValue> values;
    if (device.hasAttribute(name)) values = device.getAttribute(name).asList();
    values.push_back(Core::AttributeValue(entry));
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(values)), false);
}

}  // namespace

std::vector<KeyRecord> keyRecords(std::span<const std::uint8_t> reply) {
    std::vector<KeyRecord> records;
    // The first word is divided by the record length: 260 gives two records, at offsets 4 and 134,
    // and a value below 130 gives none.
    const auto count = static_cast<std::uint8_t>(Schema::replyWord(reply, 0) / kRecordLength);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = kRecordsStart + kRecordLength * i;
        // A record that the reply does not hold whole ends the walk, and those before it are kept.
        // The fixed offsets below rely on this check.
        if (!Schema::replyHolds(reply, start, kRecordLength)) break;
        KeyRecord record;
        record.bytes = reply.subspan(start, kRecordLength);
        record.featureName = textField(record.bytes, 0, 8);
        record.keyText = textField(record.bytes, kKeyText, kItems - kKeyText);
        // The date bytes are handed over in reverse: 107 first, 104 last.
        std::uint8_t date[4] = {record.bytes[kEntryDate + 3], record.bytes[kEntryDate + 2],
                                record.bytes[kEntryDate + 1], record.bytes[kEntryDate]};
        record.entryDate = Common::packedDateToString(date);
        record.statusFlags = Schema::replyWord(record.bytes, kStatusFlags);
        records.push_back(record);
    }
    return records;
}

// An item is a type byte, one byte that is passed over, and a value whose width depends on the
// type. A zero type or the end of the 36-byte area ends the walk.
std::vector<KeyItem> keyItems(std::span<const std::uint8_t> record) {
    std::vector<KeyItem> items;
    std::size_t index = 0;
    while (index < kItemsLength) {
        const std::size_t at = kItems + index;
        if (at >= record.size() || record[at] == 0) break;
        KeyItem item;
        item.type = record[at];
        const std::size_t width = itemWidth(item.type);
        // An unknown type has no known width, so the walk moves on by a single byte and tries the
        // next one as a type.
        if (width == 0) {
            ++index;
            continue;
        }
        // A value reaching past the record ends the walk; the items already read are returned.
        if (!Schema::replyHolds(record, at + 2, width)) break;
        // The value is stored low byte first, so the loop runs from the last byte down: 0x34 0x12
        // becomes 0x1234, or 4660.
        for (std::size_t b = width; b-- > 0;) item.value = item.value << 8 | record[at + 2 + b];
        // Type 2 is a two-character code, taken in stored order rather than from the number.
        if (item.type == 2) item.text = textField(record, at + 2, 2);
        items.push_back(item);
        index += 2 + width;
    }
    return items;
}

// One text is returned even when several bits are set, and the highest of the five wins: 0x11
// reads as expired, not as a duplicate. Bits above 0x10 are ignored, so 0x20 alone gives OK.
std::string keyStatusText(std::uint16_t flags, const std::string& prefix) {
    if (flags & 0x10) return prefix + "KEY_EXPIRED";
    if (flags & 0x08) return prefix + "HARDWARE_MISMATCH";
    if (flags & 0x04) return prefix + "SERIAL_NUMBER_MISMATCH";
    if (flags & 0x02) return prefix + "UNKNOWN_FEATURE_NAME";
    if (flags & 0x01) return prefix + "DUPLICATE_FEATURE_NAME";
    return prefix + "OK";
}

std::string licenseTypeText(std::uint32_t value, const std::string& prefix) {
    // Only the low four bits select the type, so 0x12 is a demo license just as 2 is.
    switch (value & 0x0F) {
    case 1: return prefix + "FLEX_LICENSE";
    case 2: return prefix + "DEMO_LICENSE";
    case 4: return prefix + "DEMO_WITH_SEATS_LICENSE";
    case 7: return prefix + "FREE_FLEX_LICENSE";
    case 9: return prefix + "SITE_LICENSE";
    default: return prefix + "UNKNOWN";
    }
}

// Day, month and year are packed as zero-based parts, with 32 days to a month and 384 = 12 * 32 to
// a year. For 3000, 3000 / 384 = 7 gives year 2008, 93 % 12 = 9 gives month 10 and 3000 % 32 = 24
// gives day 25.
std::string transactionDateText(std::uint32_t packed) {
    return std::to_string(packed / 384 + 2001) + "-" + twoDigits((packed / 32) % 12 + 1) + "-" +
           twoDigits(packed % 32 + 1);
}

Common::shared_ptr<Core::Filter> DiscoverLicenseKey::pFilterImpl() {
    class DiscoverLicenseKeyFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            if (!device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                return verdict;
            }
            // A controller that lacks the attribute is treated like one that reports no support.
            // The tests run from the general to the specific, and the first that fails supplies
            // the reason.
            if (!device->hasAttribute("ATTR_NAME_LICENSE_KEYS_SUPPORTED") ||
                device->hasAttributeValue("ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LICENSE_KEYS_NOT_SUPPORTED");
                return verdict;
            }
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverLicenseKeyFilter());
}

Core::OperationReturn DiscoverLicenseKey::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    SenseControllerCommand<SenseKeyRecordsTrait> sense;
    // A failure publishes nothing and leaves the result a success.
    if (!sense.execute(static_cast<BMICDevice&>(controller))) return result;

    for (const KeyRecord& record : keyRecords({sense.data(), sense.dataLength()})) {
        // The key text is registered as a secret before any object or attribute is made from it;
        // keep this step first.
        Common::addDebugLogSecret(record.keyText);
        Common::shared_ptr<Core::Device> key(new Schema::LicenseKey(record.keyText));
        publishText(*key, "ATTR_NAME_FEATURE_NAME", record.featureName);
        publishText(*key, Core::ATTR_NAME_STATUS, keyStatusText(record.statusFlags, "ATTR_VALUE_STATUS_"));
        publishText(*key, "ATTR_NAME_KEY_ENTERED", record.entryDate);
        for (const KeyItem& item : keyItems(record.bytes)) {
            switch (item.type) {
            case 1: publishText(*key, "ATTR_NAME_KEY_VERSION", std::to_string(item.value)); break;
            // Types 2 and 3 may occur several times in a record, so their values are gathered in
            // lists.
            case 2: appendToList(*key, "ATTR_NAME_PRODUCTS_ENABLED", item.text); break;
            case 3: appendToList(*key, "ATTR_NAME_PRODUCT_VERSIONS", std::to_string(item.value)); break;
            case 4: publishText(*key, "ATTR_NAME_LICENSE_TYPE", licenseTypeText(item.value, "ATTR_VALUE_LICENSE_TYPE_")); break;
            case 5: publishText(*key, "ATTR_NAME_TRANSACTION_DATE", transactionDateText(item.value)); break;
            case 6: publishText(*key, "ATTR_NAME_TRANSACTION_NUMBER", std::to_string(item.value)); break;
            case 7:
                // Zero seats stands for no limit and is published as a named value instead of a
                // number.
                publishText(*key, "ATTR_NAME_SITE_LICENSE_SEATS",
                            item.value == 0 ? "ATTR_VALUE_SITE_LICENSE_SEATS_UNLIMITED" : std::to_string(item.value));
                break;
            case 8: publishText(*key, "ATTR_NAME_DEMO_LICENSE_DAYS", std::to_string(item.value)); break;
            case 9: publishText(*key, "ATTR_NAME_BETA_LICENSE_DAYS", std::to_string(item.value)); break;
            case 10: {
                Common::list<Core::AttributeValue> mask;
                // Only bit 0x08 is looked at: 0x0A gives the lite version, 0x02 the full one. The
                // attribute is a list that holds this single entry.
                mask.push_back(Core::AttributeValue((item.value & 0x08) ? "ATTR_VALUE_FEATURE_MASK_LITE_VERSION"
                                                                          : "ATTR_VALUE_FEATURE_MASK_FULL_VERSION"));
                publishAttribute(key.get(), Core::Attribute("ATTR_NAME_FEATURE_MASK", Core::AttributeValue(mask)), false);
                break;
            }
            case 11: publishText(*key, "ATTR_NAME_CHECKSUM", std::to_string(item.value)); break;
            // The types that keyItems returns are 1 to 11, and each has a case above.
            default: break;
            }
        }
        publish(controller, key);
    }
    return result;
}

}  // namespace Operations
