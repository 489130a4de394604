/*
 * Wraps std::set so that members are kept in the order of Common::less and each is held once. Both
 * iterator types are the const one, since changing a member in place could break that order.
 */
#pragma once
// Common::set: a sorted set of texts (ordered as Common::less orders them).
#include <set>
#include <string>

#include "varn/common/map.h"
#include "varn/common/pair.h"

namespace Common {

template <class K = std::string>
class set {
    using Members = std::set<K, Common::less<K>>;

public:
    using SetIterator = typename Members::const_iterator;
    using iterator = SetIterator;
    using const_iterator = SetIterator;

    // Answers the member's position and whether it was new.
    Common::pair<SetIterator, bool> insert(const K& member) {
        // A member already there is left as it is; the answer is then its position and false.
        auto result = members_.insert(member);
        return Common::pair<SetIterator, bool>(result.first, result.second);
    }
    SetIterator find(const K& member) const { return members_.find(member); }
    bool contains(const K& member) const { return members_.count(member) != 0; }
    // Answers the position after the removed member, so a loop can erase and go on.
    SetIterator erase(SetIterator position) { return members_.erase(position); }
    std::size_t erase(const K& member) { return members_.erase(member); }
    void clear() { members_.clear(); }
    SetIterator begin() const { return members_.begin(); }
    SetIterator end() const { return members_.end(); }
    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }

private:
    Members members_;
};

}  // namespace Common
