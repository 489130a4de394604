/*
 * Turns the status values of a command into a status text by searching two process-wide lists. A
 * delivered command is looked up among the patterns, where the first match in list order wins; an
 * undelivered one is looked up by its low-level code. Registering drops the entry with the same
 * key and appends the new one, so the order of registration decides between overlapping patterns.
 * Both lists share one lock, which each function takes while it reads or changes them.
 */
#include "varn/common/scsi_status.h"

#include <mutex>

#include "platform/module_objects.h"
#include "platform/thread.h"
#include "varn/common/list.h"

namespace {

struct StatusPattern {
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus, senseKey, asc, ascq;
    std::string text;

    // Compares wildcards as plain values: a pattern with FFh in a field equals only another with
    // FFh there, not every pattern it would match.
    bool sameValues(const StatusPattern& other) const {
        return commandStatus == other.commandStatus && scsiStatus == other.scsiStatus &&
               senseKey == other.senseKey && asc == other.asc && ascq == other.ascq;
    }
};

// Command status 0000h is a success only when the other four values are zero. With SCSI status 02h
// it matches no row here, so matchStatusPattern answers failure and isKnownStatus false.
Common::list<StatusPattern> builtInPatterns() {
    const std::uint8_t any = SCSIStatus::anyByte;
    return {
        {0x0000, 0x00, 0x00, 0x00, 0x00, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0002, any, any, any, any, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0003, any, any, any, any, "ATTR_VALUE_STATUS_SUCCESS"},
        {0x0004, any, any, any, any, "ATTR_VALUE_STATUS_FAILURE"},
    };
}

struct LowLevelEntry {
    std::uint32_t code;
    std::string text;
};

Common::list<LowLevelEntry> builtInLowLevelEntries() {
    return {
        {0, "ATTR_VALUE_STATUS_SUCCESS"},
        {170, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
    };
}

struct PatternList {
    platform::RecursiveMutex lock;
    Common::list<StatusPattern> patterns = builtInPatterns();
    Common::list<LowLevelEntry> lowLevel = builtInLowLevelEntries();
};

PatternList& patternList() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static PatternList& instance = platform::untilUnload(new PatternList());
    return instance;
}

// Only the pattern's FFh is a wildcard; an FFh in the reply does not match a pattern of 00h.
bool fieldMatches(std::uint8_t pattern, std::uint8_t value) { return pattern == SCSIStatus::anyByte || pattern == value; }

}  // namespace

void SCSIStatus::registerStatus(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                std::uint8_t asc, std::uint8_t ascq, const std::string& statusText) {
    StatusPattern added{commandStatus, scsiStatus, senseKey, asc, ascq, statusText};
    PatternList& list = patternList();
    std::lock_guard<platform::RecursiveMutex> hold(list.lock);
    for (auto it = list.patterns.begin(); it != list.patterns.end(); ++it) {
        if (it->sameValues(added)) {
            // The erase invalidates the iterator, so the loop must end here. One erase is enough,
            // since no two entries share all five values.
            list.patterns.erase(it);
            break;
        }
    }
    // At the end of the list, a narrow pattern such as {0004h, 02h, 05h, 20h, 00h} is not reached
    // while the built-in {0004h, any} stands before it.
    list.patterns.push_back(added);
}

bool SCSIStatus::findStatusPattern(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                   std::uint8_t asc, std::uint8_t ascq, std::string& statusText) {
    PatternList& list = patternList();
    std::lock_guard<platform::RecursiveMutex> hold(list.lock);
    for (const StatusPattern& p : list.patterns) {
        if ((p.commandStatus == anyCommandStatus || p.commandStatus == commandStatus) &&
            fieldMatches(p.scsiStatus, scsiStatus) && fieldMatches(p.senseKey, senseKey) && fieldMatches(p.asc, asc) &&
            fieldMatches(p.ascq, ascq)) {
            // Written only on a match; otherwise the caller's text stays as it was.
            statusText = p.text;
            return true;
        }
    }
    return false;
}

std::string SCSIStatus::matchStatusPattern(std::uint16_t commandStatus, std::uint8_t scsiStatus,
                                           std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
    std::string text;
    if (findStatusPattern(commandStatus, scsiStatus, senseKey, asc, ascq, text)) return text;
    // The same text can come from a matching pattern, so a caller that must tell the two apart
    // needs findStatusPattern.
    return "ATTR_VALUE_STATUS_FAILURE";
}

void SCSIStatus::registerLowLevelStatus(std::uint32_t code, const std::string& statusText) {
    PatternList& list = patternList();
    std::lock_guard<platform::RecursiveMutex> hold(list.lock);
    for (auto it = list.lowLevel.begin(); it != list.lowLevel.end(); ++it) {
        if (it->code == code) {
            list.lowLevel.erase(it);
            break;
        }
    }
    // Position does not matter in this list, because each code occurs once; registering 170 simply
    // replaces its built-in text.
    list.lowLevel.push_back(LowLevelEntry{code, statusText});
}

std::string SCSIStatus::lowLevelStatusText(std::uint32_t code) {
    PatternList& list = patternList();
    std::lock_guard<platform::RecursiveMutex> hold(list.lock);
    for (const LowLevelEntry& e : list.lowLevel)
        if (e.code == code) return e.text;
    return "ATTR_VALUE_STATUS_COMMUNICATION_ERROR";
}

std::string SCSIStatus::statusString() const {
    if (delivered_) return matchStatusPattern(commandStatus_, scsiStatus_, senseKey_, asc_, ascq_);
    return lowLevelStatusText(lowLevelStatus_);
}

bool SCSIStatus::isKnownStatus() const {
    // The low-level table has an answer for every code, so an undelivered command counts as known.
    if (!delivered_) return true;
    std::string ignored;
    return findStatusPattern(commandStatus_, scsiStatus_, senseKey_, asc_, ascq_, ignored);
}

void SCSIStatus::resetStatusPatternsForTesting() {
    PatternList& list = patternList();
    std::lock_guard<platform::RecursiveMutex> hold(list.lock);
    // Both lists are replaced under one hold of the lock, so no other thread finds one reset and
    // the other not.
    list.patterns = builtInPatterns();
    list.lowLevel = builtInLowLevelEntries();
}
