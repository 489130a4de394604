/*
 * Stores attributes in a sink, searches the device tree for an owning controller above a device or
 * for matching devices below it, and turns raw fields into text. Both controller searches pass a
 * ranked list of types to one template, which runs a separate upward search per type. No state is
 * kept between calls, and an empty start or root gives an empty result.
 */
#include "varn/schema/publishing_and_tree_search.h"

#include <cstdio>
#include <cstring>

#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

// Lists and maps are judged by their entry count before the text test is reached, so a list
// holding one empty string counts as not empty.
bool isEmptyValue(const Core::AttributeValue& value) {
    if (const auto* list = value.any().as<Common::list<Core::AttributeValue>>()) return list->empty();
    if (const auto* map = value.any().as<Core::AttributeMap>()) return map->empty();
    return value.toString().empty();
}

// The first type of the list that a present device at or above the start
// carries, nearest first; each search replaces the previous criterion.
template <std::size_t N>
DevicePtr findNearestOfTypes(DevicePtr start, const char* const (&types)[N]) {
    if (!start) return DevicePtr();
    Core::DeviceFinder finder(start);
    // Rank outweighs distance: with an HBA as parent and an array controller as grandparent,
    // findOwningController returns the grandparent, because the whole path is searched for one
    // type before the next is tried.
    for (const char* type : types) {
        finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue(type));
        if (DevicePtr found = finder.find(Core::DeviceFinder::TowardRoot)) return found;
    }
    return DevicePtr();
}

}  // namespace

void publishAttribute(Core::AttributeSubscriber* sink, const Core::Attribute& attribute, bool always) {
    if (!always && isEmptyValue(attribute.second)) return;
    sink->setAttribute(attribute);
}

DevicePtr findOwningController(DevicePtr start) {
    static const char* const types[] = {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ATTR_VALUE_TYPE_HBA",
                                        "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER"};
    return findNearestOfTypes(std::move(start), types);
}

DevicePtr findOwningArrayController(DevicePtr start) {
    static const char* const types[] = {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER"};
    return findNearestOfTypes(std::move(start), types);
}

Common::list<DevicePtr> findDescendant(DevicePtr root, Core::Attribute criterion) {
    Common::list<DevicePtr> found;
    if (!root) return found;
    Core::DeviceFinder finder(root);
    finder.addAttribute(criterion.first, criterion.second);
    finder.findAll(found, Core::DeviceFinder::Subtree);
    return found;
}

std::string toHexDword(const std::uint32_t* value) {
    if (value == nullptr) return std::string();
    // Eight digits and the terminating NUL.
    char text[9];
    // Shifting the value, rather than reading its bytes from memory, keeps the text independent of
    // the host's byte order: 0x0103C00A gives "0103C00A".
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", (*value >> 24) & 0xFFu, (*value >> 16) & 0xFFu,
                  (*value >> 8) & 0xFFu, *value & 0xFFu);
    return text;
}

std::string stringFromField(const void* field, std::size_t width) {
    if (field == nullptr || width == 0) return std::string();
    const char* characters = static_cast<const char*>(field);
    // The search is bounded by the width because a full field may have no NUL; it is then taken
    // whole. Four bytes 'A', 'B', 0, 'C' give "AB".
    const void* nul = std::memchr(characters, 0, width);
    return Common::blankControlCharacters(
        std::string(characters, nul ? static_cast<const char*>(nul) - characters : width));
}

std::string makeString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

Common::pair<std::string, std::string> makeStringPair(std::string first, std::string second) {
    return Common::pair<std::string, std::string>(std::move(first), std::move(second));
}
