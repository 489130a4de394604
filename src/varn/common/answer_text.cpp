/*
 * Turns the fields of a device's answer into one line of text, testing them in a fixed order and
 * returning at the first that applies.
 */
#include "varn/common/answer_text.h"

#include <cstdio>

namespace Common {

std::string noAnswerText(std::uint32_t seconds) { return "no answer within " + std::to_string(seconds) + " s"; }

std::string answerText(const AnswerFields& answer, const std::string& fallback) {
    // Tested before lowLevel, which is also set after a time-out and would hide the clearer text.
    if (answer.noAnswerSeconds != 0) return noAnswerText(answer.noAnswerSeconds);
    if (answer.lowLevel != 0) return "low-level status " + std::to_string(answer.lowLevel);
    char text[64];
    // Status 02h with empty sense data still prints, as key 0h and zero codes.
    if (answer.scsi == 0x02 || answer.senseKey != 0 || answer.asc != 0 || answer.ascq != 0) {
        std::snprintf(text, sizeof text, "sense key %Xh, ASC %02Xh, ASCQ %02Xh", answer.senseKey & 0x0Fu,
                      answer.asc & 0xFFu, answer.ascq & 0xFFu);
        return text;
    }
    switch (answer.scsi) {
    // Only GOOD status gets as far as the command status and the fallback.
    case 0x00: break;
    case 0x08: return "BUSY";
    case 0x18: return "RESERVATION CONFLICT";
    case 0x28: return "TASK SET FULL";
    default:
        std::snprintf(text, sizeof text, "SCSI status %02Xh", answer.scsi & 0xFFu);
        return text;
    }
    if (answer.command != 0) return "command status " + std::to_string(answer.command);
    return fallback;
}

}  // namespace Common
