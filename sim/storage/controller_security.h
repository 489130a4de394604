#pragma once
// What a simulated RAID controller reports about its encryption and its
// managed self-encrypting drives (sim/README.md, "Encryption and managed
// SEDs"): the fields of IDENTIFY CONTROLLER (11h) and the feature pages (61h)
// that carry them, and the replies of the encryption sense commands (1Eh)
// and the managed-SED sense commands (E8h), the sub-code in the block
// field. Each encoder writes its reply from the layout of that reply
// (little-endian).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct ControllerEncryption {
    bool supported = false;      // page 7/1 byte 4 bit 0, identify 126 bit 0
    std::uint8_t capabilities = 0;  // page 7/1 byte 4 bits 1 to 7
    std::uint8_t mode = 0;       // identify 286 bits 0 and 1
    std::uint32_t statusFlags = 0;  // identify 282 (bit 16 follows the recovery question)
    std::string recoveryQuestion;   // 1Eh sub-code 3
    // Sub-code 1: local key cache.
    bool localKeyCache = false;
    bool localKeyCachePersistent = false;
    std::optional<std::uint16_t> retryAttempts;
    std::optional<std::uint16_t> retryInterval;
    // Sub-code 6: boot password.
    bool bootPasswordSet = false;
    bool controllerLocked = false;
    bool suspendedBootPassword = false;
    std::uint8_t bootPasswordAttempts = 0;  // 0 to 15
    // Sub-code 9: password counters (valid when given).
    bool countersValid = false;
    std::array<std::uint32_t, 4> counters{};  // crypto attempts, crypto seconds, user attempts, user seconds
    // Sub-code 10: key manager.
    std::uint8_t keyManagerRetrieval = 0;
    std::uint8_t keyManagerConnection = 0;
    // Sub-code 8: boot status (valid when given).
    bool bootStatusValid = false;
    std::uint8_t disabledReasons = 0;
    // Sub-code 7: key-encryption-key status codes.
    std::array<std::uint8_t, 3> keyStatus{};
    // Sub-code 13: enabled features.
    std::uint32_t enabledFeatures = 0;
};

struct ControllerManagedSed {
    bool supported = false;    // page 17/1 byte 4 bit 0
    std::uint8_t modes = 0;    // page 17/1 byte 4 bits 1 to 3
    std::uint8_t state = 0;    // identify byte 540
    // Sub-code 1: controller password.
    bool passwordSet = false;
    bool passwordSuspended = false;
    std::uint32_t lockoutTimer = 0;
    std::uint8_t unlockAttemptsLeft = 0;
    std::uint32_t kmsAction = 0;      // sub-code 6
    std::uint32_t status = 0;         // sub-code 2, bits 0 to 9
    std::string masterKeyIdentifier;  // sub-codes 4 (text) and 8 (bytes)
    std::optional<std::uint32_t> masterKeyIdentifierCount;  // the count sub-code 8 claims
};

struct ControllerSecurity {
    ControllerEncryption encryption;
    ControllerManagedSed managedSed;
};

// The "encryption" and "managedSed" members of a "raidController" entry.
ControllerSecurity readControllerSecurity(ScenarioObject& entry);

// Identify 126, 282, 286 bits 0 and 1, 540.
void putSecurityIdentity(std::vector<std::uint8_t>& reply, const ControllerSecurity& security);
// Appends pages 7/1 and 17/1 (when the controller has them); answers the
// offset after them.
std::size_t putSecurityPages(std::vector<std::uint8_t>& reply, std::size_t at, const ControllerSecurity& security);

// The 512-byte reply of an encryption sense sub-code; empty for a sub-code
// the controller does not answer.
std::vector<std::uint8_t> encodeEncryptionSense(const ControllerEncryption& encryption, std::uint32_t subCode);
// The reply of a managed-SED sense sub-code (64 bytes, 640 for sub-code 8);
// empty for a sub-code the controller does not answer.
std::vector<std::uint8_t> encodeManagedSedSense(const ControllerManagedSed& managedSed, std::uint32_t subCode);

}  // namespace sim::storage
