#pragma once
// The root of the library's device tree, with its visitor interface.
//
// Every root made in the process gets a new key, "MR:" and a sequence number
// (0 for the first). The root owns itself through the pointer that SharedThis
// hands out: the first pointer handed out owns it, and the root goes when the
// last copy of that pointer is released. The device factory makes the one
// root of the library (through the root class the start-up names,
// library_classes.h).
#include <memory>
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

inline constexpr const char* ATTR_NAME_VARNMOD_VERSION = "ATTR_NAME_VARNMOD_VERSION";

class ModRoot : public DeviceFrame<ModRoot>, public std::enable_shared_from_this<ModRoot> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_MOD_ROOT";

    // Takes the next key, then publishes "ATTR_NAME_TYPE", "ATTR_NAME_UNIQUE_ID"
    // (the key) and "ATTR_NAME_VARNMOD_VERSION" (the module's version, one
    // blank and its build date: "6.30.8.0 2023-10-11").
    ModRoot();
    // Keeps the key of the source; the sequence is not advanced.
    ModRoot(const ModRoot& other);
    ~ModRoot() override = default;

    // Another root with the same key.
    bool IsSameDevice(Core::Device& other) override;
    std::string UniqueIdText() override;
    // The pointer that owns this root, sharing one count with every pointer
    // handed out before; the first call makes it.
    Common::shared_ptr<Core::Device> SharedThis() override;
    // The copy, handed out through its own SharedThis.
    Common::shared_ptr<Core::Device> Clone() override;

private:
    std::string uniqueId_;
};

using VisitorModRoot = Visitor<ModRoot>;

}  // namespace Schema
