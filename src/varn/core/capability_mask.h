#pragma once
// The library's sixteen process-wide capability switches. They start with
// the values below at load, are changed only by the capability-mask write
// operation ("OPERATION_WRITE_SET_CAPABILITY_MASK"), and are read wherever
// a feature depends on them, at the moment it runs. Each is one atomic
// boolean, so a reader on another thread sees a change at its next read.
#include <atomic>
#include <cstddef>

namespace Core {

struct CapabilityMask {
    static inline std::atomic<bool> experimental{false};
    static inline std::atomic<bool> wev{false};
    static inline std::atomic<bool> genericController{false};
    static inline std::atomic<bool> offline{false};
    static inline std::atomic<bool> acousticDebug{false};
    static inline std::atomic<bool> draviScripting{false};
    static inline std::atomic<bool> draviScriptingSplitJoin{false};
    // Unlisted SEP products are flashed as the generic SEP.
    static inline std::atomic<bool> anySepFlash{true};
    static inline std::atomic<bool> readPdriveControllerInfo{false};
    static inline std::atomic<bool> encryptionSupport{true};
    static inline std::atomic<bool> drevelSupport{true};
    static inline std::atomic<bool> bemlorSupport{true};
    static inline std::atomic<bool> sanitizeSupport{true};
    static inline std::atomic<bool> directAccessSanitizeSupport{true};
    static inline std::atomic<bool> developmentMockInterfaceSupport{false};
    // Stored inverted: its _DISABLE value sets it.
    static inline std::atomic<bool> ssdBemlorDefaultDisabled{false};

    // One switch: its argument key, its flag, whether the _ENABLE value
    // clears the flag (the inverted row), and which value the capability
    // list marks as default.
    struct Row {
        const char* key;
        std::atomic<bool>* flag;
        bool inverted;
        bool enableIsDefault;
    };
    static constexpr std::size_t rowCount = 16;
    // The switches in key order.
    static const Row* rows();

    // Every flag back to its value at load (tests).
    static void resetForTesting();
};

}  // namespace Core
