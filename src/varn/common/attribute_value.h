#pragma once
// Core::AttributeValue: the value of one named attribute, argument or
// result detail. It holds one Common::Any; every read of an attribute as
// text goes through toString.
#include <string>
#include <type_traits>

#include "varn/common/any.h"
#include "varn/common/convertible.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/common/pair.h"

namespace Core {

class OperationReturn;

class AttributeValue : public Common::Convertible {
public:
    // The empty text (a text value, not an empty holder).
    AttributeValue() : value_(std::string()) {}
    // A null pointer gives a value that holds nothing; otherwise a copy of the text.
    AttributeValue(const char* text) : value_(text == nullptr ? Common::Any() : Common::Any(std::string(text))) {}
    AttributeValue(const std::string& text) : value_(text) {}
    // A datum of any value kind (numbers, pointers, lists, maps ...).
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AttributeValue> &&
                                                !std::is_same_v<std::decay_t<T>, std::string> &&
                                                !std::is_same_v<std::decay_t<T>, Common::Any> &&
                                                !std::is_same_v<std::decay_t<T>, const char*> &&
                                                !std::is_same_v<std::decay_t<T>, char*> &&
                                                !std::is_array_v<std::remove_reference_t<T>>>>
    AttributeValue(const T& datum) : value_(datum) {}
    AttributeValue(const AttributeValue&) = default;
    AttributeValue(AttributeValue&&) = default;
    AttributeValue& operator=(const AttributeValue&) = default;
    AttributeValue& operator=(AttributeValue&&) = default;
    ~AttributeValue() override = default;

    // The held value's text; empty when nothing is held.
    std::string toString() const override { return value_.toString(); }

    bool operator==(const std::string& text) const { return toString() == text; }
    bool operator==(const char* text) const { return text != nullptr && toString() == text; }
    bool operator!=(const std::string& text) const { return !(*this == text); }
    bool operator!=(const char* text) const { return !(*this == text); }
    // Holder equality: the same kind and an equal datum.
    bool operator==(const AttributeValue& other) const { return value_ == other.value_; }
    bool operator!=(const AttributeValue& other) const { return !(*this == other); }

    // A copy of the held list when the value holds that kind, else an empty list.
    Common::list<AttributeValue> asList() const;
    Common::list<OperationReturn> asOperationReturnList() const;

    const Common::Any& any() const { return value_; }

private:
    Common::Any value_;
};

// An attribute: its name and its value.
using Attribute = Common::pair<std::string, AttributeValue>;
// A set of attributes in name order.
using AttributeMap = Common::map<std::string, AttributeValue, Common::less<std::string>>;

}  // namespace Core

namespace Common {

// A list of values prints as the elements' texts joined by one blank. Two
// lists are equal when they hold the same elements, each as many times, in
// any order (each element of the first is matched to an equal element of
// the second that no other element took), so the equality is symmetric.
template <>
struct AnyTraits<Common::list<Core::AttributeValue>> {
    static std::string toString(const Common::list<Core::AttributeValue>& values);
    static bool equals(const Common::list<Core::AttributeValue>& a, const Common::list<Core::AttributeValue>& b);
};

// A list of results prints as their status texts joined by one blank. Two
// lists are equal when they hold as many successes and as many failures.
template <>
struct AnyTraits<Common::list<Core::OperationReturn>> {
    static std::string toString(const Common::list<Core::OperationReturn>& results);
    static bool equals(const Common::list<Core::OperationReturn>& a, const Common::list<Core::OperationReturn>& b);
};

// A map of named values prints as the empty text; two maps are equal when
// they have as many entries and every entry of the first has an entry of the
// same name and an equal value in the second.
template <>
struct AnyTraits<Core::AttributeMap> {
    static std::string toString(const Core::AttributeMap& values);
    static bool equals(const Core::AttributeMap& a, const Core::AttributeMap& b);
};

}  // namespace Common
