#pragma once
// The family table of the discovery operations: every discovery operation
// class with its name text, the device classes it visits (in its base
// order), the device types it is registered for with their enable flags,
// the types on which it runs in an update run, its filter class and the
// device classes it publishes. The storage catalogue
// (varn/core/operation_catalogue.h) registers the same pairs, in the
// registration order of each device type given by discoveryRegistrationOrder.
#include <span>

namespace Operations {

struct DiscoveryFamilyRow {
    const char* className;
    const char* nameText;
    // Device classes, joined by ", ".
    const char* visits;
    // "TYPE (set)" or "TYPE (clear)" entries, joined by ", "; TYPE is the
    // "ATTR_VALUE_TYPE_" text without that prefix.
    const char* registeredFor;
    // Types, joined by ", "; empty when the operation never runs in an
    // update run.
    const char* runsInUpdate;
    const char* filter;
    const char* children;
};

// The 26 rows, in the family table's order.
std::span<const DiscoveryFamilyRow> discoveryFamily();

// The discovery operations of one device type in their registration order
// (the other operations of the type stand between them).
struct DiscoveryRegistrationOrder {
    const char* typeName;  // the full "ATTR_VALUE_TYPE_" text
    std::span<const char* const> classNames;
};

std::span<const DiscoveryRegistrationOrder> discoveryRegistrationOrder();

// The row of the class; null when the class is not a discovery operation.
const DiscoveryFamilyRow* findDiscoveryFamilyRow(const char* className);

}  // namespace Operations
