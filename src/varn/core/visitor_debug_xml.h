#pragma once
// Writes a device and its whole subtree (attributes, available and refused
// operations, associations, children) as XML-like text for diagnosis.
// Nothing is escaped: the text need not be well-formed XML.
#include "varn/common/output_stream.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"

class VisitorDebugXML : public Core::VisitorDevice {
public:
    explicit VisitorDebugXML(Common::shared_ptr<Common::OutputStream> stream) : stream_(std::move(stream)) {}
    ~VisitorDebugXML() override = default;

    // Writes the device and its subtree; always answers success.
    Core::OperationReturn visit(Core::Device& device) override;
    // One capability element and, within it, its child capabilities.
    void writeCapabilities(Core::Capability& capability);

private:
    void write(const std::string& text);

    Common::shared_ptr<Common::OutputStream> stream_;
};
