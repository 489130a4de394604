#pragma once
// The status part of the BMIC and SCSI commands: the status values of the
// last execution, and how they become a status text.
//
// A pattern is (command status, SCSI status, sense key, ASC, ASCQ, text);
// FFFFh in the command status and FFh in the byte fields match any value.
// The list is searched from its start and the first match wins; a reply
// that matches nothing is "ATTR_VALUE_STATUS_FAILURE". The list starts with
// (0000h, 00h, 00h, 00h, 00h) and (0002h, any), (0003h, any) for success,
// and (0004h, any) for failure.
//
// A command that was not delivered takes its text from the low-level table
// instead: code -> text, starting with 0 -> "ATTR_VALUE_STATUS_SUCCESS" and
// 170 (busy) -> "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"; a code not listed
// reads "ATTR_VALUE_STATUS_COMMUNICATION_ERROR".
#include <cstdint>
#include <string>

#include "varn/common/command_status.h"

class SCSIStatus : public CommandStatus {
public:
    static constexpr std::uint16_t anyCommandStatus = 0xFFFF;
    static constexpr std::uint8_t anyByte = 0xFF;

    // Drops a pattern with the same five values, then appends the new one.
    static void registerStatus(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                               std::uint8_t asc, std::uint8_t ascq, const std::string& statusText);
    // The text of the first pattern that matches the reply's values.
    static std::string matchStatusPattern(std::uint16_t commandStatus, std::uint8_t scsiStatus,
                                          std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
    // True with the text when some pattern matches.
    static bool findStatusPattern(std::uint16_t commandStatus, std::uint8_t scsiStatus, std::uint8_t senseKey,
                                  std::uint8_t asc, std::uint8_t ascq, std::string& statusText);
    // Drops an entry for the code, then appends the new one.
    static void registerLowLevelStatus(std::uint32_t code, const std::string& statusText);
    // The text of the first entry for the code.
    static std::string lowLevelStatusText(std::uint32_t code);
    // Back to the built-in patterns and low-level entries (tests only).
    static void resetStatusPatternsForTesting();

    // The values of the last execution, written by the executing command.
    std::uint32_t lowLevelStatus() const override { return lowLevelStatus_; }
    std::uint16_t commandStatus() const override { return commandStatus_; }
    std::uint8_t scsiStatus() const override { return scsiStatus_; }
    std::uint8_t senseKey() const { return senseKey_; }
    std::uint8_t asc() const { return asc_; }
    std::uint8_t ascq() const { return ascq_; }
    const std::uint8_t* senseKeySpecific() const { return senseKeySpecific_; }
    bool delivered() const { return delivered_; }
    std::uint32_t noAnswerSeconds() const override { return noAnswerSeconds_; }
    bool carrierCut(std::uint32_t& bytes) const override {
        bytes = carrierBytes_;
        return carrierCut_;
    }
    std::uint32_t carrierControlCode() const override { return carrierControlCode_; }

    // Delivered: the text of the first matching pattern (failure when none
    // matches); not delivered: the low-level table's text.
    std::string statusString() const override;
    // Not delivered, or delivered with a matching pattern.
    bool isKnownStatus() const override;

protected:
    bool delivered_ = false;
    std::uint32_t lowLevelStatus_ = 0;
    std::uint32_t noAnswerSeconds_ = 0;
    bool carrierCut_ = false;
    std::uint32_t carrierBytes_ = 0;
    std::uint32_t carrierControlCode_ = 0;
    std::uint16_t commandStatus_ = 0;
    std::uint8_t scsiStatus_ = 0;
    std::uint8_t senseKey_ = 0;
    std::uint8_t asc_ = 0;
    std::uint8_t ascq_ = 0;
    std::uint8_t senseKeySpecific_[3] = {0, 0, 0};
};
