#pragma once
// Core::OperationReturn: the result of every operation. It starts as a
// success; an operation publishes its findings into it and, on failure,
// replaces "ATTR_NAME_STATUS" with a status text.
#include <optional>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/convertible.h"
#include "varn/common/failed_request.h"

namespace Core {

class OperationReturn : public AttributePublisher, public AttributeSource, public Common::Convertible {
public:
    // "ATTR_NAME_STATUS" = "ATTR_VALUE_STATUS_SUCCESS".
    OperationReturn();
    // "ATTR_NAME_STATUS" = the status text.
    explicit OperationReturn(const std::string& status);
    explicit OperationReturn(const char* status) : OperationReturn(std::string(status)) {}
    OperationReturn(const OperationReturn& other) = default;
    OperationReturn& operator=(const OperationReturn& other) = default;
    ~OperationReturn() override = default;

    // The status text is "ATTR_VALUE_STATUS_SUCCESS" (an absent status is no success).
    bool isSuccess() const;

    // A failed operation whose last command failed: that request and its
    // answer (Device::PerformOperation keeps it). Not an attribute: the
    // operation's published attributes stay its own.
    std::optional<Common::FailedRequest> failedRequest;
};

}  // namespace Core
