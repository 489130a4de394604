#pragma once
// A device's answer to a command as the operator reads it, named in one
// place for every road:
//   - the library stopped waiting for the request at its time-out:
//     "no answer within 180 s";
//   - the transport's failure: "low-level status 121";
//   - the sense data of a CHECK CONDITION, or any sense data that is not all
//     0: "sense key 7h, ASC 27h, ASCQ 00h";
//   - BUSY, TASK SET FULL and RESERVATION CONFLICT by their names, another
//     SCSI status by its number ("SCSI status 40h");
//   - the controller's command status: "command status 1";
//   - otherwise (every field 0) the caller's fallback.
#include <cstdint>
#include <string>

namespace Common {

struct AnswerFields {
    std::uint32_t lowLevel = 0;
    // Not 0: the request got no answer within that many seconds (its own
    // time-out), and lowLevel says so.
    std::uint32_t noAnswerSeconds = 0;
    std::uint32_t command = 0;
    std::uint32_t scsi = 0;
    std::uint32_t senseKey = 0;
    std::uint32_t asc = 0;
    std::uint32_t ascq = 0;

    bool operator==(const AnswerFields&) const = default;
};

std::string answerText(const AnswerFields& answer, const std::string& fallback);

// "no answer within N s".
std::string noAnswerText(std::uint32_t seconds);

}  // namespace Common
