/*
 * Keeps a set of named values in one ordered map and answers questions about them by name. Setting
 * or removing a single entry also updates the map's lookup cache, because the read methods go
 * through cachedFind and not through a plain find. The text-based questions convert the stored
 * value with toString first, so they work on a value of any kind.
 */
#include "varn/common/attribute_source.h"

namespace Core {

AttributeSource& AttributeSource::operator=(const AttributeSource& other) {
    if (this != &other) attributes_ = other.attributes_;
    return *this;
}

Common::pair<AttributeMap::iterator, bool> AttributeSource::setAttribute(const Attribute& attribute) {
    // A present name keeps its place in the order and takes the new value.
    auto entry = attributes_.insert(attribute).first;
    attributes_.setCache(attribute.first, entry);
    return Common::pair<AttributeMap::iterator, bool>(entry, true);
}

bool AttributeSource::removeAttribute(const std::string& name) {
    auto found = attributes_.find(name);
    if (found == attributes_.end()) return false;
    attributes_.erase(found);
    // The erased entry's iterator is no longer valid, so the cache for this name is moved to
    // end().
    attributes_.setCache(name, attributes_.end());
    return true;
}

void AttributeSource::clearAttributes() { attributes_.clear(); }

void AttributeSource::assignAttributes(const AttributeSource& other) {
    if (this == &other) return;
    // Going through the virtual setAttribute lets a derived class's override see each attribute,
    // and keeps the cache in step.
    for (const auto& entry : other.attributes_) setAttribute(Attribute(entry.first, entry.second));
}

AttributeValue AttributeSource::getAttribute(const std::string& name) const {
    auto found = attributes_.cachedFind(name);
    // An absent name and a stored empty text look alike here; hasAttribute tells them apart.
    return found == attributes_.end() ? AttributeValue() : found->second;
}

std::string AttributeSource::getAttributeString(const std::string& name) const {
    auto found = attributes_.cachedFind(name);
    return found == attributes_.end() ? std::string() : found->second.toString();
}

bool AttributeSource::hasAttribute(const std::string& name) const {
    return attributes_.cachedFind(name) != attributes_.end();
}

bool AttributeSource::hasAttributeValue(const std::string& name, const std::string& text) const {
    auto found = attributes_.cachedFind(name);
    return found != attributes_.end() && found->second.toString() == text;
}

bool AttributeSource::restAfterNameIs(const std::string& name, const char* suffix) const {
    auto found = attributes_.cachedFind(name);
    if (found == attributes_.end()) return false;
    std::string text = found->second.toString();
    // For "ATTR_NAME_X" (11 characters) skip is 12, the length of "ATTR_VALUE_X", so
    // "ATTR_VALUE_X_TRUE" leaves "_TRUE".
    std::size_t skip = name.size() + 1;
    // std::string::compare throws when the start lies past the end, so shorter texts answer false
    // first.
    if (text.size() < skip) return false;
    return text.compare(skip, std::string::npos, suffix) == 0;
}

bool AttributeSource::isTrue(const std::string& name) const { return restAfterNameIs(name, "_TRUE"); }

bool AttributeSource::isFalse(const std::string& name) const { return restAfterNameIs(name, "_FALSE"); }

}  // namespace Core
