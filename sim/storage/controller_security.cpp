/*
 * Reads the "encryption" and "managedSed" objects of a controller entry into a ControllerSecurity
 * and reports it in three places: fields of the identify record, a feature page for each half, and
 * the sense replies chosen by sub-code. Names become bit masks through the tables below, whose bit
 * numbers are largely the reply's own, so most masks are copied unchanged. The readers enforce
 * lengths and ranges; the encoders rely on them and do not check again. An empty sense reply
 * stands for an unsupported feature as well as for an unknown sub-code.
 */
#include "sim/storage/controller_security.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

constexpr std::size_t kEncryptionReplyLength = 512;
constexpr std::size_t kManagedSedReplyLength = 64;
constexpr std::size_t kManagedSedExtendedLength = 640;
// Start of the identifier in the extended reply. The reader derives its length limit from it: 640
// - 8 = 632 bytes.
constexpr std::size_t kIdentifierBytesAt = 8;

// The bit is a position, not a mask; bitsOf shifts by it, so it must stay below 32, and below 8 in
// the tables whose result is cast to one byte.
struct Named {
    const char* name;
    unsigned bit;
};

// Page 7/1 byte 4 (identify byte 126 carries bits 1 to 5 one place higher).
constexpr Named kCapabilities[] = {
    {"keyManagerModeConversion", 1}, {"ruvaloMixing", 2}, {"keldraMixing", 3}, {"dynamicRoles", 4},
    {"skipControllerPassword", 5},   {"featureBreakout", 6}, {"uefiKms", 7},
};
// Identify dword 282 (bit 16, recovery parameters set, follows the question).
constexpr Named kStatusFlags[] = {
    {"enabled", 0},
    {"standaloneMode", 2},
    {"selfTestFailed", 3},
    {"cspNvramFailed", 4},
    {"rtcSramFailed", 5},
    {"ikeyRekeyInProgress", 8},
    {"localKeyCacheEnabled", 10},
    {"cryptoOfficerPasswordSet", 11},
    {"userPasswordSet", 12},
    {"firmwareLocked", 14},
    {"localKekSet", 17},
    {"lockedVolumesMissingBootPassword", 18},
    {"mixedVolumes", 19},
    {"volumeCreationDisabled", 24},
    {"controllerPasswordEnabled", 25},
    {"remoteModeKeyMismatch", 26},
    {"remoteKekSet", 27},
    {"skipControllerPasswordEnabled", 28},
};
// The index is the value sent in the low two bits of identify dword 286, so the order is fixed and
// a fifth mode would not fit.
constexpr const char* kModes[] = {"bypass", "alternatingBypass", "noBypass", "none"};
// Sub-code 8 byte 4.
constexpr Named kDisabledReasons[] = {
    {"keyRetrievalConnectivityError", 0}, {"keyMissing", 1}, {"dekWontDecrypt", 2}, {"badBootPassword", 3},
    {"ikekMismatch", 4},
};
// Page 17/1 byte 4.
constexpr Named kSedModes[] = {{"local", 1}, {"remote", 2}, {"remoteRekey", 3}};
// Identify byte 540.
constexpr Named kSedState[] = {
    {"enabled", 0},           {"localMode", 1},           {"remoteMode", 2},
    {"controllerPasswordEnabled", 3}, {"kmsInactive", 4}, {"operationInProgress", 5},
    {"masterKeyExtracted", 6}, {"unsupportedFirmware", 7},
};
// Sub-code 2 dword 0.
constexpr Named kSedStatus[] = {
    {"waitingOnControllerPassword", 0}, {"unlockingOrImporting", 1}, {"rekeying", 2},
    {"foreignSedsPresent", 3},          {"securingVolume", 4},       {"takingOwnership", 5},
    {"revertingOrDisabling", 6},        {"waitingOnMasterKey", 7},   {"waitingOnRekey", 8},
    {"waitingOnCreateKey", 9},
};

// ORs one bit per listed name, so repeats do no harm. "ruvaloMixing" and "dynamicRoles" give 1 <<
// 2 | 1 << 4 = 0x14. An unknown name is reported together with the accepted ones.
template <std::size_t N>
std::uint32_t bitsOf(ScenarioObject& entry, const char* member, const Named (&known)[N]) {
    std::uint32_t bits = 0;
    for (const std::string& name : entry.texts(member)) {
        auto found = std::find_if(std::begin(known), std::end(known), [&](const Named& n) { return name == n.name; });
        if (found == std::end(known)) {
            std::string list;
            for (const Named& n : known) list += std::string(list.empty() ? "" : ", ") + n.name;
            entry.fail(member, "names \"" + name + "\", not one of " + list);
        }
        bits |= 1u << found->bit;
    }
    return bits;
}

ControllerEncryption readEncryption(ScenarioObject& entry) {
    ControllerEncryption e;
    e.supported = entry.flag("supported", true);
    e.capabilities = static_cast<std::uint8_t>(bitsOf(entry, "capabilities", kCapabilities));
    std::string mode = entry.text("mode", "bypass");
    auto found = std::find(std::begin(kModes), std::end(kModes), mode);
    if (found == std::end(kModes)) entry.fail("mode", "is \"" + mode + "\", not one of bypass, alternatingBypass, noBypass, none");
    e.mode = static_cast<std::uint8_t>(found - std::begin(kModes));
    e.statusFlags = bitsOf(entry, "flags", kStatusFlags);
    // The reason code fills bits 20 to 23, which kStatusFlags leaves free; the limit of 15 keeps
    // it within them. Code 5 adds 0x00500000.
    e.statusFlags |= entry.number<std::uint32_t>("reasonCode", 0, 0, 15) << 20;
    e.recoveryQuestion = entry.text("recoveryQuestion");
    // A question of 511 bytes still leaves one zero byte of the 512 as its terminator; 512 would
    // fill the reply.
    if (e.recoveryQuestion.size() >= kEncryptionReplyLength)
        entry.fail("recoveryQuestion", "has more than 511 characters");
    if (!e.recoveryQuestion.empty()) e.statusFlags |= 1u << 16;
    if (auto cache = entry.optionalObject("localKeyCache")) {
        e.localKeyCache = true;
        e.localKeyCachePersistent = cache->flag("persistent", false);
        e.retryAttempts = cache->optionalNumber<std::uint16_t>("retryAttempts");
        e.retryInterval = cache->optionalNumber<std::uint16_t>("retryInterval");
        cache->finish();
    }
    if (auto boot = entry.optionalObject("bootPassword")) {
        e.bootPasswordSet = boot->flag("set", true);
        e.controllerLocked = boot->flag("controllerLocked", false);
        e.suspendedBootPassword = boot->flag("suspended", false);
        // At most 15, since sub-code 6 sends it in the upper four bits of a byte: 5 becomes 0x50.
        e.bootPasswordAttempts = boot->number<std::uint8_t>("unlockAttempts", 0, 0, 15);
        boot->finish();
    }
    if (auto counters = entry.optionalObject("passwordCounters")) {
        e.countersValid = true;
        // The order of the names sets the index in counters, and sub-code 9 sends them in that
        // order from byte 4 on.
        const char* names[] = {"cryptoOfficerAttempts", "cryptoOfficerLockoutSeconds", "userAttempts",
                               "userLockoutSeconds"};
        for (std::size_t i = 0; i < 4; ++i) e.counters[i] = counters->number<std::uint32_t>(names[i], 0);
        counters->finish();
    }
    if (auto manager = entry.optionalObject("keyManager")) {
        e.keyManagerRetrieval = manager->number<std::uint8_t>("retrieval", 0);
        e.keyManagerConnection = manager->number<std::uint8_t>("connection", 0);
        manager->finish();
    }
    // An empty list still marks the boot status as valid, with no reason set; a missing member
    // does not.
    if (entry.has("disabledReasons")) {
        e.bootStatusValid = true;
        e.disabledReasons = static_cast<std::uint8_t>(bitsOf(entry, "disabledReasons", kDisabledReasons));
    }
    if (const nlohmann::json* codes = entry.raw("keyStatus"); codes != nullptr) {
        // The size has to be checked before the loop, which indexes the JSON array directly.
        if (!codes->is_array() || codes->size() != 3) entry.fail("keyStatus", "must be a list of three status codes");
        for (std::size_t i = 0; i < 3; ++i)
            e.keyStatus[i] = static_cast<std::uint8_t>(
                ScenarioObject::wholeNumber((*codes)[i], entry.memberPath("keyStatus") + "[" + std::to_string(i) + "]", 0, 255));
    }
    e.enabledFeatures = entry.number<std::uint32_t>("enabledFeatures", 0);
    return e;
}

ControllerManagedSed readManagedSed(ScenarioObject& entry) {
    ControllerManagedSed m;
    m.supported = entry.flag("supported", true);
    m.modes = static_cast<std::uint8_t>(bitsOf(entry, "modes", kSedModes));
    m.state = static_cast<std::uint8_t>(bitsOf(entry, "state", kSedState));
    if (auto password = entry.optionalObject("controllerPassword")) {
        m.passwordSet = password->flag("set", true);
        m.passwordSuspended = password->flag("suspended", false);
        m.lockoutTimer = password->number<std::uint32_t>("lockoutTimer", 0);
        m.unlockAttemptsLeft = password->number<std::uint8_t>("unlockAttemptsLeft", 0);
        password->finish();
    }
    m.kmsAction = entry.number<std::uint32_t>("kmsAction", 0);
    m.status = bitsOf(entry, "status", kSedStatus);
    m.masterKeyIdentifier = entry.text("masterKeyIdentifier");
    if (m.masterKeyIdentifier.size() > kManagedSedExtendedLength - kIdentifierBytesAt)
        entry.fail("masterKeyIdentifier", "has more than 632 characters");
    m.masterKeyIdentifierCount = entry.optionalNumber<std::uint32_t>("masterKeyIdentifierCount");
    return m;
}

void setBit(std::vector<std::uint8_t>& reply, std::size_t byte, unsigned bit, bool value) {
    if (value) reply[byte] |= static_cast<std::uint8_t>(1u << bit);
}

std::size_t putPage(std::vector<std::uint8_t>& reply, std::size_t at, std::uint8_t page, std::uint8_t subpage,
                    std::uint8_t data) {
    if (reply.size() < at + 5) reply.resize(at + 5, 0);
    reply[at] = page;
    reply[at + 1] = subpage;
    putLe16(&reply[at + 2], 1);
    reply[at + 4] = data;
    return at + 5;
}

}  // namespace

// An absent object leaves its half default-constructed, while an empty one counts as supported,
// because both readers default "supported" to true.
ControllerSecurity readControllerSecurity(ScenarioObject& entry) {
    ControllerSecurity security;
    if (auto encryption = entry.optionalObject("encryption")) {
        security.encryption = readEncryption(*encryption);
        encryption->finish();
    }
    if (auto managed = entry.optionalObject("managedSed")) {
        security.managedSed = readManagedSed(*managed);
        managed->finish();
    }
    return security;
}

void putSecurityIdentity(std::vector<std::uint8_t>& reply, const ControllerSecurity& security) {
    const ControllerEncryption& e = security.encryption;
    // Byte 126: bit 0 supported, bits 2 to 6 the page's bits 1 to 5.
    std::uint8_t capabilities = static_cast<std::uint8_t>((e.supported ? 1u : 0u) | (e.capabilities & 0x3Eu) << 1);
    // Masking with 0x3E drops the page's bits 6 and 7, which this byte does not carry.
    // Capabilities 0x14 become 0x28, and 0x29 with support.
    reply[126] |= capabilities;
    std::uint32_t flags = le32(&reply[282]) | e.statusFlags;
    putLe32(&reply[282], flags);
    // Clears just the two mode bits, so the flags that putControllerInfoIdentity sets in the same
    // dword survive in either order of the two calls. Mode 2 turns 0x80 into 0x82.
    std::uint32_t modeWord = (le32(&reply[286]) & ~0x3u) | e.mode;
    putLe32(&reply[286], modeWord);
    reply[540] = security.managedSed.state;
}

std::size_t putSecurityPages(std::vector<std::uint8_t>& reply, std::size_t at, const ControllerSecurity& security) {
    const ControllerEncryption& e = security.encryption;
    // Capabilities without support still produce the page, with bit 0 clear. The capability table
    // starts at bit 1, so bit 0 comes from supported alone.
    if (e.supported || e.capabilities != 0)
        at = putPage(reply, at, 7, 1, static_cast<std::uint8_t>((e.supported ? 1u : 0u) | e.capabilities));
    const ControllerManagedSed& m = security.managedSed;
    if (m.supported) at = putPage(reply, at, 17, 1, static_cast<std::uint8_t>(1u | m.modes));
    return at;
}

// Starts from 512 zero bytes, so each case writes just the fields it has and the rest reads as 0.
// An unsupported controller gets an empty reply whatever the sub-code.
std::vector<std::uint8_t> encodeEncryptionSense(const ControllerEncryption& e, std::uint32_t subCode) {
    if (!e.supported) return {};
    std::vector<std::uint8_t> reply(kEncryptionReplyLength, 0);
    switch (subCode) {
    case 1:  // local key-encryption-key cache attributes
        setBit(reply, 0, 0, e.localKeyCache);
        // Bits 1 and 2 say whether the numbers at 8 and 14 were configured, which tells a missing
        // one, sent as 0, from a configured 0.
        setBit(reply, 0, 1, e.retryAttempts.has_value());
        setBit(reply, 0, 2, e.retryInterval.has_value());
        putLe16(&reply[8], e.retryAttempts.value_or(0));
        putLe16(&reply[14], e.retryInterval.value_or(0));
        setBit(reply, 16, 1, e.localKeyCachePersistent);
        break;
    case 3:  // recovery parameters: the question, NUL-terminated
        // The terminator is the zero fill after the text, which the length limit in readEncryption
        // leaves room for.
        std::copy(e.recoveryQuestion.begin(), e.recoveryQuestion.end(), reply.begin());
        break;
    case 6:  // boot password status
        setBit(reply, 0, 0, e.bootPasswordSet);
        setBit(reply, 0, 1, e.controllerLocked);
        setBit(reply, 0, 2, e.suspendedBootPassword);
        reply[1] |= static_cast<std::uint8_t>(e.bootPasswordAttempts << 4);
        break;
    case 7:  // key-encryption-key status
        std::copy(e.keyStatus.begin(), e.keyStatus.end(), reply.begin());
        break;
    case 8:  // boot status
        // The first dword tells whether the reasons are valid, so no reason can be told from no
        // status.
        putLe32(&reply[0], e.bootStatusValid ? 1 : 0);
        reply[4] = e.disabledReasons;
        break;
    case 9:  // password status
        putLe32(&reply[0], e.countersValid ? 1 : 0);
        putLe32(&reply[4], e.counters[0]);
        putLe32(&reply[8], e.counters[1]);
        putLe32(&reply[12], e.counters[2]);
        putLe32(&reply[16], e.counters[3]);
        break;
    case 10:  // key manager status
        reply[0] = e.keyManagerRetrieval;
        reply[1] = e.keyManagerConnection;
        break;
    case 13:  // enabled features
        putLe32(&reply[4], e.enabledFeatures);
        break;
    default:
        // Drops the zero-filled record, so a sub-code without a case is not mistaken for one whose
        // fields are all 0.
        return {};
    }
    return reply;
}

std::vector<std::uint8_t> encodeManagedSedSense(const ControllerManagedSed& m, std::uint32_t subCode) {
    if (!m.supported) return {};
    // Sub-code 8 alone needs the long record, for an identifier of up to 632 bytes from byte 8;
    // the others use 64.
    std::vector<std::uint8_t> reply(subCode == 8 ? kManagedSedExtendedLength : kManagedSedReplyLength, 0);
    switch (subCode) {
    case 1:  // controller password
        setBit(reply, 0, 0, m.passwordSet);
        setBit(reply, 0, 1, m.passwordSuspended);
        putLe32(&reply[1], m.lockoutTimer);
        reply[5] = m.unlockAttemptsLeft;
        break;
    case 2:  // management status
        putLe32(&reply[0], m.status);
        break;
    case 4:  // master key identifier, 32 characters
        // A longer identifier is cut to its first 32 bytes and a shorter one padded by the zero
        // fill; sub-code 8 carries it whole.
        std::copy_n(m.masterKeyIdentifier.begin(), std::min<std::size_t>(m.masterKeyIdentifier.size(), 32),
                    reply.begin());
        break;
    case 6:  // key management server action
        putLe32(&reply[0], m.kmsAction);
        break;
    case 8:  // master key identifier, extended: the byte count, the bytes from 8
        // A configured count wins over the real length, so the two can differ; the copy below
        // still uses the real length.
        putLe32(&reply[0], m.masterKeyIdentifierCount.value_or(static_cast<std::uint32_t>(m.masterKeyIdentifier.size())));
        std::copy(m.masterKeyIdentifier.begin(), m.masterKeyIdentifier.end(), reply.begin() + kIdentifierBytesAt);
        break;
    default:
        return {};
    }
    return reply;
}

}  // namespace sim::storage
