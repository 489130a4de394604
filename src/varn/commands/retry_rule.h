#pragma once
// The storage library's one retry rule, which every road that reads or
// flashes a device goes by (controller commands, SCSI commands to drives and
// enclosure processors, firmware downloads, the controller's device lists,
// and every I/O control of the storage I/O layer).
//
// Some answers say that the device did not carry out the request and asks
// to be asked again: those the rule waits on. The request is then sent
// again, exactly as it was (a download segment whole, at its own offset:
// the device never took it), after a wait, within a budget for each kind
// of answer:
//
//   answer                                        wait before each resend     resends at most
//   CHECK CONDITION, NOT READY or ILLEGAL REQUEST
//     with ASC 04h (logical unit not ready)       2 s                          60
//   CHECK CONDITION, UNIT ATTENTION               2 s                          60
//   BUSY, and a driver's busy I/O control         1, 2, 4, 8 s, then 10 s      9
//   TASK SET FULL                                 50 ms                        12000
//
// No wait follows the last answer. A request may ask for fewer resends
// (a command's own retry limit; 0: none). Each resend is told to the
// thread's RetryWatch first.
//
// What a device answered is remembered (ExhaustedRetries): one that
// answered a whole budget so is sent each request once until it answers
// otherwise, and the command that used up the budget until it is answered
// otherwise.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "varn/common/sense_data.h"
#include "varn/commands/scsi_request.h"

// An answer as the rule sees it.
enum class Transient : std::uint8_t {
    None,           // any other answer: the rule sends nothing again
    NotReady,       // CHECK CONDITION, sense key 2 or 5, ASC 04h
    UnitAttention,  // CHECK CONDITION, sense key 6
    Busy,           // SCSI status BUSY (08h), or the driver's busy I/O control
    TaskSetFull,    // SCSI status TASK SET FULL (28h)
};

// The answer of a delivered SCSI or controller command, from its SCSI
// status and (for CHECK CONDITION) the sense key and ASC.
Transient transientAnswer(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc);
// The same from the sense data as it came (fixed or descriptor format,
// never read past length).
Transient transientAnswer(std::uint8_t scsiStatus, const Common::SenseData& sense);
Transient transientAnswer(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t length);

// The resends of one request to one device.
class RetryRule {
public:
    static constexpr unsigned kNoLimit = ~0u;

    // device: the key the device is remembered by (empty: nothing is
    // remembered); command: the key of the request's command (its CDB
    // operation code, its controller opcode, its I/O control code);
    // maxResends: the most resends the request allows.
    RetryRule(platform::Clock& clock, std::string device, std::string command, unsigned maxResends = kNoLimit);

    // After each answer: true when the request is to be sent again (the
    // wait is over). fromDevice: the answer came from the device (or its
    // driver), the request was not lost on the way.
    bool again(Transient answer, bool fromDevice = true);

    // The resends made for answers of a kind.
    unsigned resends(Transient kind) const { return counts_[static_cast<unsigned>(kind)]; }
    // Whether the request used up a whole budget (the device is remembered).
    bool spent() const { return spent_; }
    // The wait before the n-th resend (from 1) for an answer of a kind, and
    // the most resends it gets.
    static std::uint32_t waitMs(Transient kind, unsigned n);
    static unsigned budget(Transient kind);

private:
    platform::Clock& clock_;
    std::string device_;
    std::string command_;
    unsigned maxResends_;
    bool once_;
    bool spent_ = false;
    unsigned total_ = 0;
    unsigned counts_[5] = {};
};

// One SCSI request sent by the rule: send makes one transmission and
// answers its result, the device's answer in the record (lowLevelStatus 0:
// it came from the device). Before each resend the record is put back as it
// was first sent (a driver may have written into it: the data length, the
// sense length), its answer fields and sense data cleared. Answers the last
// transmission's result.
bool sendRequestByTheRule(RetryRule& rule, Interface::SysMod::Command::SCSIRequest& request,
                          const std::function<bool()>& send);

// The key of a SCSI request's command for the rule: its CDB operation code.
std::string scsiCommandKey(const Interface::SysMod::Command::SCSIRequest& request);
