#pragma once
// The process-wide capability flags: features elsewhere in the library that
// a user of the library switches on or off (the module root's operation
// "OPERATION_WRITE_SET_CAPABILITY_MASK" writes them). Each holds its value
// from load until it is changed; nothing keeps them between runs.
#include <atomic>

namespace Core {

struct CapabilityMask {
    static inline std::atomic<bool> experimental{false};
    static inline std::atomic<bool> wev{false};
    // Controller identification names a controller that neither its table
    // nor its maps know "ATTR_VALUE_CONTROLLER_NAME_GENERIC".
    static inline std::atomic<bool> genericController{false};
    static inline std::atomic<bool> offline{false};
    static inline std::atomic<bool> acousticDebug{false};
    static inline std::atomic<bool> draviScripting{false};
    static inline std::atomic<bool> draviScriptingSplitJoin{false};
    static inline std::atomic<bool> anySepFlash{true};
    static inline std::atomic<bool> readPdriveControllerInfo{false};
    static inline std::atomic<bool> encryptionSupport{true};
    static inline std::atomic<bool> drevelSupport{true};
    static inline std::atomic<bool> bemlorSupport{true};
    static inline std::atomic<bool> sanitizeSupport{true};
    static inline std::atomic<bool> directAccessSanitizeSupport{true};
    static inline std::atomic<bool> developmentMockInterfaceSupport{false};
    // Stored inverted: the _DISABLE value sets it.
    static inline std::atomic<bool> ssdBemlorDefaultDisabled{false};
};

}  // namespace Core
