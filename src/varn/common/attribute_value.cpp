/*
 * Gives list and map values the text form and equality that the generic holder needs, and hands
 * out copies of held lists. Comparison is recursive: comparing two lists or maps of values
 * compares their elements with AttributeValue's own ==, which goes back to the holder and so
 * handles nested lists. List comparison ignores order, and both kinds of list share one matching
 * routine that differs only in the element test passed in.
 */
#include "varn/common/attribute_value.h"

#include <vector>

#include "varn/common/operation_return.h"

namespace Core {

Common::list<AttributeValue> AttributeValue::asList() const {
    const auto* held = value_.as<Common::list<AttributeValue>>();
    return held ? *held : Common::list<AttributeValue>();
}

Common::list<OperationReturn> AttributeValue::asOperationReturnList() const {
    const auto* held = value_.as<Common::list<OperationReturn>>();
    return held ? *held : Common::list<OperationReturn>();
}

}  // namespace Core

namespace Common {

namespace {

// Both lists hold the same entries as many times each, in any order: every
// entry of the first is matched to its own equal entry of the second.
template <class T, class Equal>
bool sameEntries(const Common::list<T>& a, const Common::list<T>& b, Equal equal) {
    // With equal sizes, giving each entry of the first list its own partner also uses up the
    // second, so no reverse pass is needed.
    if (a.size() != b.size()) return false;
    // Marks entries of b already paired, so duplicates count. For {A, A, B} against {A, B, B} the
    // second A finds its only equal entry taken, and the answer is false.
    std::vector<bool> taken(b.size(), false);
    for (const auto& value : a) {
        std::size_t index = 0;
        bool found = false;
        for (auto candidate = b.begin(); candidate != b.end(); ++candidate, ++index) {
            if (!taken[index] && equal(value, *candidate)) {
                taken[index] = true;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

std::string AnyTraits<Common::list<Core::AttributeValue>>::toString(const Common::list<Core::AttributeValue>& values) {
    std::string out;
    bool first = true;
    for (const auto& value : values) {
        // The flag, not out.empty(), decides on the blank, so an empty first text still gets its
        // separator: "" and "b" give " b".
        if (!first) out += ' ';
        out += value.toString();
        first = false;
    }
    return out;
}

bool AnyTraits<Common::list<Core::AttributeValue>>::equals(const Common::list<Core::AttributeValue>& a,
                                                          const Common::list<Core::AttributeValue>& b) {
    return sameEntries(a, b, [](const Core::AttributeValue& x, const Core::AttributeValue& y) { return x == y; });
}

std::string AnyTraits<Common::list<Core::OperationReturn>>::toString(const Common::list<Core::OperationReturn>& results) {
    std::string out;
    bool first = true;
    for (const auto& result : results) {
        if (!first) out += ' ';
        out += result.getAttributeString("ATTR_NAME_STATUS");
        first = false;
    }
    return out;
}

bool AnyTraits<Common::list<Core::OperationReturn>>::equals(const Common::list<Core::OperationReturn>& a,
                                                           const Common::list<Core::OperationReturn>& b) {
    return sameEntries(a, b, [](const Core::OperationReturn& x, const Core::OperationReturn& y) {
        // Only success or failure counts, so two failures with different status texts are equal
        // here.
        return x.isSuccess() == y.isSuccess();
    });
}

std::string AnyTraits<Core::AttributeMap>::toString(const Core::AttributeMap&) { return std::string(); }

bool AnyTraits<Core::AttributeMap>::equals(const Core::AttributeMap& a, const Core::AttributeMap& b) {
    // Names are unique within a map, so equal sizes plus a match for each entry of a rule out
    // extra names in b.
    if (a.size() != b.size()) return false;
    for (const auto& entry : a) {
        auto other = b.find(entry.first);
        if (other == b.end() || !(entry.second == other->second)) return false;
    }
    return true;
}

}  // namespace Common
