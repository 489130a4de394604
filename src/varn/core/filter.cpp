/*
 * Builds verdicts on whether an operation is available and runs a list of checks up to the first
 * refusal.
 */
#include "varn/core/filter.h"

namespace Core {

void FilterReturn::setUnavailableReason(const std::string& reason) {
    available = false;
    setAttribute(Attribute("ATTR_NAME_UNAVAILABLE_REASON", AttributeValue(reason)));
}

void FilterReturn::setUnavailableComment(const std::string& comment) {
    setAttribute(Attribute("ATTR_NAME_UNAVAILABLE_REASON_COMMENT", AttributeValue(comment)));
}

FilterReturn NullFilter::apply(Common::shared_ptr<Device>) { return FilterReturn(); }

FilterReturn applyFilterChain(const Common::shared_ptr<Device>& device,
                              const Common::list<Common::shared_ptr<Filter>>& checks) {
    FilterReturn verdict;
    for (const auto& check : checks) {
        // An empty pointer is skipped and leaves the verdict of the check before it in place; a
        // list of empty pointers therefore answers available.
        if (!check) continue;
        verdict = check->check(device);
        if (!verdict.available) break;
    }
    return verdict;
}

}  // namespace Core
