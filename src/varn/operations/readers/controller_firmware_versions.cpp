/*
 * Reads a controller's firmware versions out of its identify reply and answers which extended
 * parts of that reply may be used. The byte readers at the top fill with zeros past the reply's
 * end, so a cut reply cannot be told from zero fields by its values. holdsFirmwareVersions
 * therefore checks lengths first, and publishFirmwareVersions calls it before it touches the
 * device. No state is kept between calls.
 */
#include "varn/operations/readers/controller_firmware_versions.h"

#include <cstring>

#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/controller_identification.h"

namespace Operations {

namespace {

constexpr std::size_t kRunningRevision = 5, kPendingRevision = 9, kRevisionWidth = 4;
constexpr std::size_t kFlags = 184, kValidLength = 240, kExtendedFlags = 268, kSecondExtendedFlags = 286;
constexpr std::size_t kLongRunningVersion = 325, kLongPendingVersion = 455, kLongVersionWidth = 32;
constexpr std::uint32_t kExtendedFieldsPresent = 1u << 20;
constexpr std::uint32_t kFeaturePagesAnswered = 1u << 31;
constexpr std::uint32_t kLongRunningVersionValid = 1u << 29;

// Builds the value from the highest byte down, so the byte at offset ends up lowest: 01 02 00 00
// gives 0x0201, which is 513.
std::uint32_t dwordAt(IdentifyReply reply, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = value << 8 | (offset + i < reply.size() ? reply[offset + i] : 0u);
    return value;
}

// The field's bytes as they stand (zeros beyond the reply).
std::string charactersAt(IdentifyReply reply, std::size_t offset, std::size_t width) {
    std::string text(width, '\0');
    for (std::size_t i = 0; i < width && offset + i < reply.size(); ++i) text[i] = static_cast<char>(reply[offset + i]);
    return text;
}

// A 32-character field up to its first NUL, trimmed.
std::string longVersionAt(IdentifyReply reply, std::size_t offset) {
    std::string field = charactersAt(reply, offset, kLongVersionWidth);
    return Common::trim(stringFromField(field.data(), field.size()));
}

bool holds(IdentifyReply reply, std::size_t offset, std::size_t width) { return offset + width <= reply.size(); }

// The comparison is strict: a valid length of exactly 268 does not admit the field at 268. A reply
// without bit 20 fails whatever its length says.
bool validLengthAbove(IdentifyReply reply, std::uint32_t length) {
    return (dwordAt(reply, kFlags) & kExtendedFieldsPresent) != 0 && dwordAt(reply, kValidLength) > length;
}

// A four-character revision up to its first NUL: a controller that reports
// none (or a reply that did not come) gives the empty text, never NUL
// characters that would compare as a version.
std::string revisionAt(IdentifyReply reply, std::size_t offset) {
    std::string field = charactersAt(reply, offset, kRevisionWidth);
    return stringFromField(field.data(), field.size());
}

}  // namespace

// The valid length is what the controller announces, while reply.size() is what arrived; each
// check here sets one against the other.
bool holdsFirmwareVersions(IdentifyReply reply) {
    if (!holds(reply, kValidLength, 4)) return false;
    const std::uint32_t valid = dwordAt(reply, kValidLength);
    // A valid length of 287 already demands all four flag bytes, so the reply must be at least 290
    // bytes long.
    if (valid > kSecondExtendedFlags && !holds(reply, kSecondExtendedFlags, 4)) return false;
    if ((dwordAt(reply, kSecondExtendedFlags) & kLongRunningVersionValid) != 0 &&
        !holds(reply, kLongRunningVersion, kLongVersionWidth))
        return false;
    // A valid length of 455 or less announces no long pending version; from 456 on, the reply must
    // reach 487 bytes.
    return valid <= kLongPendingVersion || holds(reply, kLongPendingVersion, kLongVersionWidth);
}

bool hasExtendedControllerFlags(IdentifyReply reply) { return validLengthAbove(reply, kExtendedFlags); }

bool hasSecondExtendedControllerFlags(IdentifyReply reply) { return validLengthAbove(reply, kSecondExtendedFlags); }

bool supportsSenseFeaturePages(IdentifyReply reply) {
    return hasExtendedControllerFlags(reply) && (dwordAt(reply, kExtendedFlags) & kFeaturePagesAnswered) != 0;
}

void publishFirmwareVersions(Core::Device& controller, const std::string& controllerName, IdentifyReply reply) {
    if (!holdsFirmwareVersions(reply)) return;
    std::string running = revisionAt(reply, kRunningRevision);
    std::string pending = revisionAt(reply, kPendingRevision);
    if ((dwordAt(reply, kSecondExtendedFlags) & kLongRunningVersionValid) != 0)
        running = longVersionAt(reply, kLongRunningVersion);
    // This follows the choice between short and long form, so both get the dotted form: "0123"
    // becomes "1.23" and "1234" becomes "12.34". Other lengths stay as they are, and so does the
    // pending version.
    if (controllerFirmwareFamily(controllerName) == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE") {
        std::string trimmed = Common::trim(running);
        if (trimmed.size() == 4)
            running = (trimmed[0] == '0' ? std::string() : trimmed.substr(0, 1)) + trimmed.substr(1, 1) + "." +
                      trimmed.substr(2, 2);
    }
    if (dwordAt(reply, kValidLength) > kLongPendingVersion) pending = longVersionAt(reply, kLongPendingVersion);

    publishAttribute(&controller, Core::Attribute("ATTR_NAME_FIRMWARE_VERSION", running), false);
    // Removed before the test below, so that a pending version from an earlier reading does not
    // stay once the controller reports none.
    controller.removeAttribute("ATTR_NAME_FIRMWARE_VERSION_PENDING");
    pending = Common::trim(pending);
    if (!pending.empty())
        publishAttribute(&controller, Core::Attribute("ATTR_NAME_FIRMWARE_VERSION_PENDING", pending), false);
}

}  // namespace Operations
