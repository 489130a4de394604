#include "varn/common/attribute_value.h"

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

std::string AnyTraits<Common::list<Core::AttributeValue>>::toString(const Common::list<Core::AttributeValue>& values) {
    std::string out;
    bool first = true;
    for (const auto& value : values) {
        if (!first) out += ' ';
        out += value.toString();
        first = false;
    }
    return out;
}

bool AnyTraits<Common::list<Core::AttributeValue>>::equals(const Common::list<Core::AttributeValue>& a,
                                                          const Common::list<Core::AttributeValue>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& value : a) {
        bool found = false;
        for (const auto& candidate : b) {
            if (value == candidate) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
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
    if (a.size() != b.size()) return false;
    for (const auto& result : a) {
        bool found = false;
        for (const auto& candidate : b) {
            if (result.isSuccess() == candidate.isSuccess()) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string AnyTraits<Core::AttributeMap>::toString(const Core::AttributeMap&) { return std::string(); }

bool AnyTraits<Core::AttributeMap>::equals(const Core::AttributeMap& a, const Core::AttributeMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& entry : a) {
        auto other = b.find(entry.first);
        if (other == b.end() || !(entry.second == other->second)) return false;
    }
    return true;
}

}  // namespace Common
