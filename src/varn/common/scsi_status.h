#pragma once
// The command-status patterns: how a delivered BMIC or SCSI command's reply
// becomes a status text. Only the process-wide pattern list lives here so
// far; the command classes' status part builds on it.
//
// A pattern is (command status, SCSI status, sense key, ASC, ASCQ, text);
// FFFFh in the command status and FFh in the byte fields match any value.
// The list is searched from its start and the first match wins; a reply
// that matches nothing is "ATTR_VALUE_STATUS_FAILURE". The list starts with
// (0000h, 00h, 00h, 00h, 00h) and (0002h, any), (0003h, any) for success,
// and (0004h, any) for failure.
#include <cstdint>
#include <string>

class SCSIStatus {
public:
    static constexpr std::uint16_t anyCommandStatus = 0xFFFF;
    static constexpr std::uint8_t anyByte = 0xFF;

    // Drops a pattern with the same five values, then appends the new one.
    static void registerStatus(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                               std::uint8_t asc, std::uint8_t ascq, const std::string& statusText);
    // The text of the first pattern that matches the reply's values.
    static std::string matchStatusPattern(std::uint16_t commandStatus, std::uint8_t scsiStatus,
                                          std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
    // Back to the built-in patterns (tests only).
    static void resetStatusPatternsForTesting();
};
