#pragma once
// The device class of the tree root, with its visitor interface.
//
// The root owns itself through the pointer that SharedThis hands out: the
// first pointer handed out owns it, and the root goes when the last copy of
// that pointer is released. The device factory is its only creator.
#include <memory>
#include <string>

#include "varn/core/cloneable_inherit.h"
#include "varn/core/device.h"
#include "varn/core/operation_registry.h"

namespace Schema {

class ModRoot;

class VisitorModRoot {
public:
    virtual ~VisitorModRoot() = default;
    virtual Core::OperationReturn visit(ModRoot& device) = 0;
};

class ModRoot : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, ModRoot>,
                public DeviceOperationRegistry<ModRoot>,
                public std::enable_shared_from_this<ModRoot> {
public:
    // Publishes "ATTR_NAME_TYPE" = "ATTR_VALUE_TYPE_MOD_ROOT", its unique
    // identifier ("MR:" and a process-wide sequence number) and
    // "ATTR_NAME_VARNMOD_VERSION" (version, one blank, build date).
    ModRoot();
    // Keeps the unique identifier of the source.
    ModRoot(const ModRoot& other);
    ~ModRoot() override = default;

    bool IsSameDevice(Core::Device& other) override;
    Common::shared_ptr<Core::Device> SharedThis() override;
    std::string UniqueIdImpl() override { return uniqueId_; }
    // The copy is handed out through its own SharedThis.
    Common::shared_ptr<Core::Device> Clone() override;
    Core::OperationReturn accept(Core::VisitorDevice& visitor) override;

private:
    std::string uniqueId_;
};

}  // namespace Schema
