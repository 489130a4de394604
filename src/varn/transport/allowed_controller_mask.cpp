/*
 * Each method holds the list's mutex for its whole body, and lookups compare names one by one.
 */
#include "varn/transport/allowed_controller_mask.h"

namespace Core {

void AllowedControllerMask::add(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    // Search and append share one lock, so two threads adding the same name cannot both append it.
    if (allowDuplicates_ == 0)
        for (const std::string& listed : names_)
            if (listed == name) return;
    names_.push_back(name);
}

void AllowedControllerMask::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    names_.clear();
}

bool AllowedControllerMask::contains(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& listed : names_)
        if (listed == name) return true;
    return false;
}

Common::list<std::string> AllowedControllerMask::names() const {
    std::lock_guard<std::mutex> hold(lock_);
    // The copy is made before the lock is released.
    return names_;
}

}  // namespace Core
