#pragma once
// Common::map: a sorted map with a one-entry lookup cache.
//
// Entries are kept in ascending key order (Common::less). insert of a key
// that is present replaces its value in place and answers false. The cached
// lookup remembers the last key looked up and its answer (also a miss), so
// testing whether a name is present and then reading it costs one search.
// Because that read writes the cache, even reading a map is a change: the
// owner's lock must be held for reads as for writes. Nothing here locks.
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "varn/common/convertible.h"
#include "varn/common/pair.h"

namespace Common {

// Texts compare as unsigned bytes over their common prefix, the shorter text
// first when it is a prefix of the other; other keys by value.
template <class K>
struct less {
    bool operator()(const K& a, const K& b) const { return a < b; }
};

template <>
struct less<std::string> {
    bool operator()(const std::string& a, const std::string& b) const {
        std::size_t common = a.size() < b.size() ? a.size() : b.size();
        int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order < 0;
        return a.size() < b.size();
    }
};

template <class K, class V, class Less = Common::less<K>>
class map : public Convertible {
    using Entries = std::map<K, V, Less>;

public:
    using key_type = K;
    using mapped_type = V;
    using value_type = typename Entries::value_type;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;

    map() = default;
    map(const map& other) : Convertible(other), entries_(other.entries_) {}
    map(map&& other) noexcept : entries_(std::move(other.entries_)) { other.invalidateCache(); }
    map& operator=(const map& other) {
        if (this == &other) return *this;
        invalidateCache();
        entries_ = other.entries_;
        return *this;
    }
    map& operator=(map&& other) noexcept {
        if (this == &other) return *this;
        invalidateCache();
        other.invalidateCache();
        entries_ = std::move(other.entries_);
        return *this;
    }
    ~map() override = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The entry of the key, or end(); the cache is not touched.
    iterator find(const K& key) { return entries_.find(key); }
    const_iterator find(const K& key) const { return entries_.find(key); }

    // The same lookup through the cache; afterwards the cache holds the key
    // and the answer, also when the answer is end().
    iterator cachedFind(const K& key) const {
        if (cacheValid_ && !less_(key, cachedKey_) && !less_(cachedKey_, key)) return cachedNode_;
        iterator found = const_cast<Entries&>(entries_).find(key);
        setCache(key, found);
        return found;
    }

    // Adds the entry, or replaces the value of the key in place (answer
    // false; the cache is left as it was). A new entry becomes the cache.
    Common::pair<iterator, bool> insert(const Common::pair<K, V>& entry) {
        iterator found = entries_.find(entry.first);
        if (found != entries_.end()) {
            found->second = entry.second;
            return Common::pair<iterator, bool>(found, false);
        }
        iterator added = entries_.emplace(entry.first, entry.second).first;
        setCache(entry.first, added);
        return Common::pair<iterator, bool>(added, true);
    }

    // Removes one entry and answers the position after it. A cache that
    // pointed at the entry now reads as a miss.
    iterator erase(iterator position) {
        if (cacheValid_ && cachedNode_ == position) cachedNode_ = entries_.end();
        return entries_.erase(position);
    }
    // Removes the entry of the key, if any; answers how many were removed.
    std::size_t erase(const K& key) {
        iterator found = entries_.find(key);
        if (found == entries_.end()) return 0;
        erase(found);
        return 1;
    }
    void clear() {
        entries_.clear();
        invalidateCache();
    }

    // The value of the key, after adding it with a default value when absent.
    V& operator[](const K& key) {
        iterator found = entries_.find(key);
        if (found == entries_.end()) found = insert(Common::pair<K, V>(key, V())).first;
        return found->second;
    }

    // Points the cache at a key and its answer (the attribute store keeps it
    // current when it replaces or removes entries).
    void setCache(const K& key, iterator node) const {
        cacheValid_ = true;
        cachedKey_ = key;
        cachedNode_ = node;
    }
    void invalidateCache() const { cacheValid_ = false; }

private:
    Entries entries_;
    Less less_{};
    mutable bool cacheValid_ = false;
    mutable K cachedKey_{};
    mutable iterator cachedNode_{};
};

}  // namespace Common
