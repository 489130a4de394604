/*
 * Identifies a failed controller by its stored address text alone, so neither the comparison nor
 * the key reads an attribute.
 */
#include "varn/schema/failed_array_controller.h"

namespace Schema {

FailedArrayController::FailedArrayController(const std::string& address) : address_(address) {}

bool FailedArrayController::IsSameDevice(Core::Device& other) {
    FailedArrayController* same = sameClass(other);
    return same != nullptr && same->address_ == address_;
}

std::string FailedArrayController::UniqueIdText() { return "FAC:" + address_; }

}  // namespace Schema
