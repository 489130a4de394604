/*
 * Tests tree nodes against a list of wanted attribute values and gathers the nodes that fit into a
 * set. A caller fills the matcher list first; findAll then walks the subtree through collect,
 * which asks the virtual matches about each node. The OR variant therefore changes only the
 * verdict and the adding rule, and shares the walk. Testing a node while the list is empty throws,
 * so a search needs at least one matcher.
 */
#include "corvex/devices/device_finder.h"

#include <algorithm>
#include <cctype>

namespace hal {
namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

bool DeviceBase::DeviceFinder::matchOne(const DeviceBase* node, const Matcher& matcher) {
    const std::string value = node->getAttribute(matcher.attribute);
    return matcher.exact ? value == matcher.value : upper(value) == upper(matcher.value);
}

bool DeviceBase::DeviceFinder::matches(const DeviceBase* node) const {
    // Without this check the loop would run zero times and every node would match.
    if (matchers_.empty()) throw EmptyMatcherListException(__FILE__, __LINE__);
    for (const Matcher& matcher : matchers_) {
        if (!matchOne(node, matcher)) return false;
    }
    return true;
}

void DeviceBase::DeviceFinder::addMatcher(const std::string& attribute, const std::string& value, bool exact) {
    // The scan must come first, since setMatcher would silently overwrite the existing matcher. An
    // empty name passes the scan and is refused there.
    for (const Matcher& matcher : matchers_) {
        if (matcher.attribute == attribute) {
            throw DuplicateMatcherException(__FILE__, __LINE__) << "Invalid override of finder attribute "
                                                                << attribute;
        }
    }
    setMatcher(attribute, value, exact);
}

void DeviceBase::DeviceFinder::setMatcher(const std::string& attribute, const std::string& value, bool exact) {
    if (attribute.empty()) throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    for (Matcher& matcher : matchers_) {
        if (matcher.attribute == attribute) {
            matcher.value = value;
            matcher.exact = exact;
            return;
        }
    }
    matchers_.push_back({attribute, value, exact});
}

void DeviceBase::DeviceFinder::setMatcher(const std::string& attribute, const std::string& value) {
    if (attribute.empty()) throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    for (Matcher& matcher : matchers_) {
        if (matcher.attribute == attribute) {
            matcher.value = value;
            return;
        }
    }
    matchers_.push_back({attribute, value, true});
}

DeviceSet DeviceBase::DeviceFinder::findAll(const DeviceBase* start) const {
    DeviceSet found;
    collect(start, found);
    return found;
}

void DeviceBase::DeviceFinder::collect(const DeviceBase* node, DeviceSet& out) const {
    // A match does not end the descent, so matching nodes below a matching node are found too. The
    // cast is needed because the set holds non-const pointers.
    if (matches(node)) out.insert(const_cast<DeviceBase*>(node));
    for (const DeviceBase* child : node->getChildren()) collect(child, out);
}

void DeviceBase::DeviceFinder::clearMatchers() { matchers_.clear(); }

bool DeviceBase::OrDeviceFinder::matches(const DeviceBase* node) const {
    if (matchers_.empty()) throw EmptyMatcherListException(__FILE__, __LINE__);
    for (const Matcher& matcher : matchers_) {
        if (matchOne(node, matcher)) return true;
    }
    return false;
}

void DeviceBase::OrDeviceFinder::addMatcher(const std::string& attribute, const std::string& value, bool exact) {
    // This override does not go through setMatcher, so it has to refuse an empty name itself.
    if (attribute.empty()) throw InvalidFinderAttributeNameException(__FILE__, __LINE__);
    matchers_.push_back({attribute, value, exact});
}

}  // namespace hal
