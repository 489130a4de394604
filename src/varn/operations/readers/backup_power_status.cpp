/*
 * Publishes the state of the cache's backup power source and of the green backup on the
 * controller, taken from fixed offsets in the cache status reply. The attributes are first cleared
 * together and set again only if the controller is marked as supporting them, so that mark must be
 * in place before the call. Status and error codes become names through tables indexed by code or
 * bit number, while counts, times and versions are published as plain numbers.
 */
#include "varn/operations/readers/backup_power_status.h"

#include <bit>

#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::size_t kStatus = 232, kBackups = 233, kLastBackup = 235, kLastRestore = 239;
constexpr std::size_t kVersionMajor = 243, kVersionMinor = 244, kHardwareError = 245, kPreservation = 247;

// Indexed by the status code, 0 to 7, so the order must follow the codes.
constexpr const char* kStatusNames[] = {
    "ATTR_VALUE_BACKUP_POWER_STATUS_UNINITIALIZED", "ATTR_VALUE_BACKUP_POWER_STATUS_DISCONNECTED",
    "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGING",      "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED",
    "ATTR_VALUE_BACKUP_POWER_STATUS_NOT_CHARGED",   "ATTR_VALUE_BACKUP_POWER_STATUS_HOT_REMOVED",
    "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGE_TIMEOUT", "ATTR_VALUE_BACKUP_POWER_STATUS_FAILURE",
};

// Indexed by bit number in the low byte. It needs all eight entries, because the lowest set bit
// can be any from 0 to 7.
constexpr const char* kErrorNames[] = {
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NOT_RESPONDING",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_ENABLE_PROTECTION_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_FLASH_CLEANUP_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_SET_PRESERVATION_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHARGE_START_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHECK_PRESERVATION_ERROR",
    "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_ERASE_ERROR",
};

// The publisher picks these names by position, so a reordering would put values under the wrong
// attributes. A name added here is also cleared at the start of each publish.
constexpr const char* kNames[] = {
    "ATTR_NAME_BACKUP_POWER_STATUS",        "ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS",
    "ATTR_NAME_LAST_BACKUP_TIME",           "ATTR_NAME_LAST_RESTORE_TIME",
    "ATTR_NAME_GREEN_BACKUP_VERSION_MAJOR", "ATTR_NAME_GREEN_BACKUP_VERSION_MINOR",
    "ATTR_NAME_BACKUP_HARDWARE_ERROR",      "ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE",
    "ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET",
};

}  // namespace

std::string backupHardwareErrorValue(std::uint16_t bits) {
    if (bits == 0) return "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR";
    auto low = static_cast<std::uint8_t>(bits);
    // A zero byte has eight trailing zeros, which would index past the table, so it is answered
    // here: 0x0100 is unknown.
    if (low == 0) return "ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR";
    // The lowest bit wins and the high byte is ignored: 0x0106 has the low byte 0x06, whose lowest
    // set bit is 1, giving the region error.
    return kErrorNames[std::countr_zero(low)];
}

void publishBackupPowerStatus(Schema::ArrayController& controller, Schema::ReplyBytes cache) {
    // Cleared before the support test, so a controller no longer marked as supporting this keeps
    // no old values.
    for (const char* name : kNames) controller.removeAttribute(name);
    if (!controller.isTrue("ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED")) return;
    auto set = [&](const char* name, const std::string& value) {
        controller.setAttribute(Core::Attribute(name, value));
    };
    // The code comes straight from the reply, so it is checked against the table size before it is
    // used as an index.
    std::uint8_t status = Schema::replyByte(cache, kStatus);
    set(kNames[0], status < std::size(kStatusNames) ? kStatusNames[status] : "");
    set(kNames[1], Common::toString<unsigned short>(Schema::replyWord(cache, kBackups)));
    set(kNames[2], Common::toString<std::uint32_t>(Schema::replyDword(cache, kLastBackup)));
    set(kNames[3], Common::toString<std::uint32_t>(Schema::replyDword(cache, kLastRestore)));
    set(kNames[4], Common::toString<std::uint8_t>(Schema::replyByte(cache, kVersionMajor)));
    set(kNames[5], Common::toString<std::uint8_t>(Schema::replyByte(cache, kVersionMinor)));
    set(kNames[6], backupHardwareErrorValue(Schema::replyWord(cache, kHardwareError)));
    // Two flags of one byte: 0x01 means enabled but not set, 0x03 means both.
    setYesNo(controller, kNames[7], replyBit(cache, kPreservation, 0));
    setYesNo(controller, kNames[8], replyBit(cache, kPreservation, 1));
}

}  // namespace Operations
