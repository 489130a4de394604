#pragma once
// Filters: whether an operation is available on a device at one moment.
//
// A verdict starts available with no attributes. An unavailable verdict
// carries "ATTR_NAME_UNAVAILABLE_REASON" (one of Core::unavailableReasons)
// and may carry "ATTR_NAME_UNAVAILABLE_REASON_COMMENT".
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"

namespace Core {

class Device;

class FilterReturn : public AttributePublisher, public AttributeSource {
public:
    FilterReturn() = default;
    FilterReturn(const FilterReturn&) = default;
    FilterReturn& operator=(const FilterReturn&) = default;
    ~FilterReturn() override = default;

    // Clears available and stores the reason.
    void setUnavailableReason(const std::string& reason);
    // Stores the comment; available is unchanged.
    void setUnavailableComment(const std::string& comment);

    bool available = true;
};

class Filter {
public:
    virtual ~Filter() = default;
    virtual FilterReturn apply(Common::shared_ptr<Device> device) = 0;
    FilterReturn check(Common::shared_ptr<Device> device) { return apply(device); }
};

// Always available.
class NullFilter : public Filter {
public:
    FilterReturn apply(Common::shared_ptr<Device> device) override;
};

// Runs the checks in order and takes over each verdict wholesale (its
// attributes replace the previous ones, its available flag is copied);
// stops at the first unavailable verdict and answers it. When every check
// passes the answer is the last check's verdict; with no checks, an
// available verdict without attributes.
FilterReturn applyFilterChain(const Common::shared_ptr<Device>& device,
                              const Common::list<Common::shared_ptr<Filter>>& checks);

}  // namespace Core
