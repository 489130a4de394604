#pragma once
// "OPERATION_WRITE_SET_CAPABILITY_MASK" on the module root: switches the
// library's capability flags (varn/transport/capability_mask.h) on or off.
//
// Arguments: any of the sixteen keys "ATTR_NAME_CAPABILITY_MASK_<NAME>",
// each with the storage API's tag (8) and the value
// "ATTR_VALUE_CAPABILITY_MASK_<NAME>_ENABLE" or "..._DISABLE". The entries
// are taken in the order they were set. A known key with any other value is
// passed over; an entry with another tag or an unknown name ends the walk
// with "ATTR_VALUE_STATUS_ARGUMENT_INVALID" (empty argument name), the
// entries before it having taken effect. Sends no command.
//
// Its capability list shows the flags as they are at the call: one class
// per key, the _ENABLE instance then the _DISABLE instance, the current one
// and the default one marked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/mod_root.h"

namespace Operations {

// One flag of the mask: its argument key, the flag, whether the _ENABLE
// value clears it (the inverted row), and which value the capability list
// marks as default. The sixteen rows in key order.
struct CapabilityMaskRow {
    const char* key;
    std::atomic<bool>* flag;
    bool inverted;
    bool enableIsDefault;
};
inline constexpr std::size_t kCapabilityMaskRows = 16;
const CapabilityMaskRow* capabilityMaskRows();
// Every flag back to its value at load (tests).
void resetCapabilityMaskForTesting();

class WriteSetCapabilityMask : public Schema::VisitorModRoot,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    WriteSetCapabilityMask() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Schema::ModRoot& root) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_SET_CAPABILITY_MASK"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
