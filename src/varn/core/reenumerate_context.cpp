/*
 * Keeps text values by key for the operations of a running reenumeration.
 */
#include "varn/core/reenumerate_context.h"

namespace Core {

std::string ReenumerateContext::setValue(const std::string& key, const std::string& text) {
    return values_.insert(Common::pair<std::string, std::string>(key, text)).first->second;
}

// A stored empty text and an absent key answer alike here; hasValue tells them apart.
std::string ReenumerateContext::getValue(const std::string& key) const {
    auto found = values_.cachedFind(key);
    return found == values_.end() ? std::string() : found->second;
}

bool ReenumerateContext::hasValue(const std::string& key) const { return values_.cachedFind(key) != values_.end(); }

}  // namespace Core
