#pragma once
// Applies the TASK document's restriction rule: a device for which the rule
// holds is refused. The rule may mark a refusal as covering the device's
// whole subtree (expr-recursive) or turn it into a deferred update
// (expr-defer).
#include <memory>
#include <string>

#include "corvex/hal/filter_interface.h"
#include "corvex/xml/task_xml_handler.h"
#include "corvex/xml/xml_device_matcher.h"

namespace Corvex {

class RestrictionFilter : public FilterInterface {
public:
    class RestrictionMatcher : public Xml::XmlDeviceMatcher {
    public:
        explicit RestrictionMatcher(Xml::XmlHandlerElement* expression);

        // The null element: no restriction.
        bool evaluateNull(Xml::XmlHandlerElement& element);
        // Like expr; a true result sets the recursive mark.
        bool evaluateExprRecursive(Xml::XmlHandlerElement& element);
        // Like expr; a true result for a flashable device that can be
        // flashed deferred sets its flash mode to deferred and becomes false.
        bool evaluateExprDefer(Xml::XmlHandlerElement& element);

        bool isRecursive() const { return recursive_; }
        void clearRecursive() { recursive_ = false; }

    private:
        bool recursive_ = false;
    };

    // The TASK document must outlive the filter.
    explicit RestrictionFilter(const TaskXmlHandler& taskXml);

    // The restriction's description.
    std::string toString() const override { return description_; }
    bool isFiltered(hal::DeviceBase* device) override;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;

private:
    std::string description_;
    std::unique_ptr<RestrictionMatcher> matcher_;
};

}  // namespace Corvex
