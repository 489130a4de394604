/*
 * Translates a component's exit statuses into update-manager statuses and those into sentences.
 * The table starts empty, so add() must come before map(), and getText() expects the result of
 * map(), not the component's own status.
 */
#include "corvex/installer/tarvo_status.h"

namespace Corvex {

std::int32_t TarvoStatus::map(std::int32_t status) const {
    const auto found = table_.find(status);
    if (found == table_.end()) {
        throw UnknownExitStatusException(__FILE__, __LINE__) << "Attempted to map status " << status;
    }
    return found->second;
}

void TarvoStatus::add(std::int32_t status, std::int32_t mapped) {
    const auto found = table_.find(status);
    if (found != table_.end()) {
        throw InvalidMapOverrideException(__FILE__, __LINE__)
            << "Existing map: " << status << " => " << found->second;
    }
    // The target value is stored unchecked: after add(5, 9), map(5) returns 9 and getText(9) says
    // "Unknown".
    table_.emplace(status, mapped);
}

void TarvoStatus::unmap(std::int32_t status) {
    // erase() returns the number of entries removed, so one call both removes the entry and tells
    // whether it existed. Changing a mapping takes unmap() and then add().
    if (table_.erase(status) == 0) {
        throw UnknownExitStatusException(__FILE__, __LINE__) << "Attempted to map status " << status;
    }
}

bool TarvoStatus::isMapped(std::int32_t status) const { return table_.count(status) != 0; }

std::string TarvoStatus::getText(std::int32_t mapped) const {
    switch (mapped) {
        case FatalError:
            return "A fatal error occurred. See engineering log for details.";
        case Success:
            return "Selected devices updated successfully.";
        case RebootRequired:
            return "A reboot is required to complete update.";
        case NotAttempted:
            return "Update not attempted (or interrupted). All selected devices are either up-to-date or have "
                   "newer versions installed.";
        default:
            return "Unknown";
    }
}

}  // namespace Corvex
