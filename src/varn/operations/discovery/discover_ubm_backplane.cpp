/*
 * Reads the UBM backplanes of a SEP from one BackplaneInfo reply and publishes each as a child of
 * that SEP. The visit takes the device number from the SEP's attributes, sends the command with it
 * and hands the reply bytes to ubmBackplanes, which only decodes and builds objects. Publishing
 * the children stays in the visit. Filter and visit both look at the same SEP attribute, which has
 * to be set before this operation can find anything.
 */
#include "varn/operations/discovery/discover_ubm_backplane.h"

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/schema/ubm_backplane.h"

namespace Operations {

namespace {

constexpr std::size_t kEntries = 4;
// The flash status at 116 is the last byte of an entry, and a full table of 32 entries ends at 4 +
// 117 x 32 = 3748.
constexpr std::size_t kEntryLength = 117;
constexpr std::size_t kMaxEntries = 32;
const char* const kHasUbm = "ATTR_NAME_SEP_HAS_UBM_BACKPLANE";

std::string programmingCaps(std::uint8_t code) {
    static const char* const kCaps[] = {"NOT_SUPPORTED", "ONLINE_SUPPORTED", "OFFLINE_SUPPORTED", "VENDOR_SPECIFIC"};
    // The bound keeps a code beyond the table from indexing past it: 2 gives OFFLINE_SUPPORTED, 4
    // and above UNKNOWN.
    return std::string("ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_") + (code < 4 ? kCaps[code] : "UNKNOWN");
}

std::string flashStatus(std::uint8_t code) {
    static const char* const kStatus[] = {"OK", "SUCCESS", "NEEDED", "FAILED", "IN_PROGRESS"};
    return std::string("ATTR_VALUE_FLASH_STATUS_") + (code < 5 ? kStatus[code] : "UNKNOWN");
}

// The characters of a field, all of them.
std::string wholeField(std::span<const std::uint8_t> entry, std::size_t offset, std::size_t length) {
    // Does no bounds check of its own; the caller has to make sure that offset + length lies
    // inside the entry.
    return std::string(entry.begin() + static_cast<std::ptrdiff_t>(offset),
                       entry.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

Common::list<Common::shared_ptr<Core::Device>> ubmBackplanes(std::span<const std::uint8_t> reply,
                                                             const std::string& sepAddress,
                                                             std::uint16_t sepDeviceNumber) {
    Common::list<Common::shared_ptr<Core::Device>> backplanes;
    const std::size_t count = Schema::replyByte(reply, 1);
    for (std::size_t n = 0; n < count && n < kMaxEntries; ++n) {
        const std::size_t start = kEntries + kEntryLength * n;
        // Checked before subspan, which needs the range to exist. A 300-byte reply that counts
        // three entries yields two, as entry 2 would run from 238 to 354.
        if (!Schema::replyHolds(reply, start, kEntryLength)) break;
        std::span<const std::uint8_t> entry = reply.subspan(start, kEntryLength);
        // The index is the position in the reply, so two entries with the same UBM instance still
        // get different names, such as 260:0 and 260:1.
        Common::shared_ptr<Core::Device> backplane(
            new Schema::UBMBackplane(sepAddress, std::to_string(sepDeviceNumber) + ":" + std::to_string(n)));
        Core::Device& b = *backplane;
        publishText(b, "ATTR_NAME_UBM_INSTANCE", std::to_string(entry[0]));
        publishText(b, "ATTR_NAME_VERSION_MAJOR", std::to_string(entry[1]));
        publishText(b, "ATTR_NAME_VERSION_MINOR", std::to_string(entry[2]));
        publishText(b, "ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS", programmingCaps(entry[3]));
        publishText(b, "ATTR_NAME_BOX_NUMBER", std::to_string(entry[4]));
        publishText(b, "ATTR_NAME_BAY_COUNT", std::to_string(entry[5]));
        publishText(b, "ATTR_NAME_PCI_VENDOR_ID", std::to_string(Schema::replyWord(entry, 6)));
        publishText(b, "ATTR_NAME_DEVICE_CODE", std::to_string(Schema::replyDword(entry, 8)));
        publishText(b, "ATTR_NAME_PRODUCT_ID", wholeField(entry, 12, 40));
        publishText(b, "ATTR_NAME_PRODUCT_PART_NUMBER", wholeField(entry, 52, 32));
        publishText(b, "ATTR_NAME_BOARD_PART_NUMBER", wholeField(entry, 84, 32));
        publishText(b, "ATTR_NAME_FLASH_STATUS", flashStatus(entry[116]));
        backplanes.push_back(backplane);
    }
    return backplanes;
}

Common::shared_ptr<Core::Filter> DiscoverUBMBackplane::pFilterImpl() {
    class DiscoverUBMBackplaneFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict = FilterOFAStatus(false).check(device);
            // Runs after the activation check, so a SEP without a backplane gets the
            // not-applicable reason set whatever that check found.
            if (!device->isTrue(kHasUbm)) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                verdict.setUnavailableComment("No UBM backplanes found or supported");
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverUBMBackplaneFilter());
}

Core::OperationReturn DiscoverUBMBackplane::visit(Schema::SEP& sep) {
    Core::OperationReturn result;
    if (!sep.isTrue(kHasUbm)) return result;
    const auto deviceNumber =
        static_cast<std::uint16_t>(Common::toUInt16AsInt(sep.getAttributeString("ATTR_NAME_DEVICE_NUMBER")));
    SenseControllerCommand<BackplaneInfoTrait> info(deviceNumber);
    publishCommandStatus(info, static_cast<BMICDevice*>(&sep), result);
    // A failed command returns its failure before the reply is decoded, so no children are
    // published from it.
    if (!result.isSuccess()) return result;
    for (const auto& backplane : ubmBackplanes({info.data(), info.dataLength()}, std::string(), deviceNumber))
        publish(sep, backplane);
    return result;
}

}  // namespace Operations
