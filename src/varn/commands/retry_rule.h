#pragma once
// The storage library's one retry rule, which every road that reads or
// flashes a device goes by (controller commands, SCSI commands to drives and
// enclosure processors, firmware downloads, the controller's device lists,
// and every I/O control of the storage I/O layer).
//
// Some answers say that the device did not carry out the request and asks
// to be asked again: those the rule waits on (Transient). The request is
// then sent again, exactly as it was (a download segment whole, at its own
// offset: the device never took it), after a wait. How often and how long
// is a request's budget (RetryBudget, whose numbers stand below and nowhere
// else): the most resends for each kind of answer, the wait before each,
// and a deadline that every wait of the request counts against, whatever
// kinds of answers come between. A request is sent again only while its
// waits together stay within the deadline.
//
// No wait follows the last answer. A request may ask for fewer resends
// (a command's own retry limit; 0: none). Each resend is told to the
// thread's RetryWatch first.
//
// What a device answered is remembered (ExhaustedRetries): one that
// answered until its request's budget or deadline was spent is sent each
// request once until it answers otherwise, and the command that spent it
// until that command is answered otherwise.
//
// The load bounds its waits together as well (TransientWaitBound): once
// the inventory has waited its bound on such answers, every request is sent
// once.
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

// One request's budget: the most resends for each kind of answer (by
// Transient), and the deadline all its waits count against.
struct RetryBudget {
    unsigned resends[5];
    std::uint32_t deadlineMs;
};

// The rule's numbers.
namespace retry {
// The wait before the n-th resend (from 1) for each kind of answer: not
// ready and unit attention 2 s; busy 1, 2, 4 and 8 s, then 10 s; task set
// full 50 ms.
inline constexpr std::uint32_t kNotReadyWaitMs = 2000;
inline constexpr std::uint32_t kBusyFirstWaitMs = 1000;
inline constexpr std::uint32_t kBusyLongestWaitMs = 10000;
inline constexpr std::uint32_t kTaskSetFullWaitMs = 50;
// Every request: two minutes in all (a controller command's sixty resends
// two seconds apart), whatever answers come between.
inline constexpr RetryBudget kRequest = {{0, 60, 60, 9, 12000}, 120000};
// An enclosure processor's firmware download keeps the numbers of its
// own: ten resends for unit attention, and task set full 12000 times
// 50 ms apart.
inline constexpr RetryBudget kEnclosureDownload = {{0, 60, 10, 9, 12000}, 600000};
// The inventory at load: its requests wait three minutes in all on such
// answers; then each request is sent once.
inline constexpr std::uint32_t kLoadWaitBoundMs = 180000;
}  // namespace retry

// The resends of one request to one device.
class RetryRule {
public:
    static constexpr unsigned kNoLimit = ~0u;

    // device: the key the device the request is for is remembered by
    // (empty: nothing is remembered); command: the key of the request's
    // command (its CDB operation code, its controller opcode, its I/O
    // control code); maxResends: the most resends the request allows;
    // budget: its budget (retry::kRequest unless it has one of its own);
    // target: the key of the device that takes the request, when another
    // carries it for the device (a controller, for a drive behind it).
    //
    // Which device an answer is remembered by: NOT READY (the logical unit
    // is not ready) by the device the request is for; BUSY, TASK SET FULL
    // and UNIT ATTENTION, the state of the device that took it, by the
    // target. A request is sent once while either is remembered for it.
    RetryRule(platform::Clock& clock, std::string device, std::string command, unsigned maxResends = kNoLimit,
              const RetryBudget& budget = retry::kRequest, std::string target = std::string());

    // After each answer: true when the request is to be sent again (the
    // wait is over). fromDevice: the answer came from the device (or its
    // driver), the request was not lost on the way.
    bool again(Transient answer, bool fromDevice = true);

    // The resends made for answers of a kind.
    unsigned resends(Transient kind) const { return counts_[static_cast<unsigned>(kind)]; }
    // Whether the request used up its budget or reached its deadline (the
    // device is remembered).
    bool spent() const { return spent_; }
    // The waits of the request so far.
    std::uint64_t waitedMs() const { return waitedMs_; }
    // The wait before the n-th resend (from 1) for an answer of a kind.
    static std::uint32_t waitMs(Transient kind, unsigned n);

private:
    // The request reached its end while the device answered kind.
    void spend(Transient kind);

    platform::Clock& clock_;
    std::string device_;
    std::string target_;
    std::string command_;
    unsigned maxResends_;
    RetryBudget budget_;
    bool once_;
    bool spent_ = false;
    unsigned total_ = 0;
    unsigned counts_[5] = {};
    std::uint64_t waitedMs_ = 0;
};

// While one lives, the waits of the retry rule on every thread count
// together against a bound: once a wait would pass it, no request is sent
// again (each is sent once) until the bound ends, and a device that asked
// for one is remembered as at its request's deadline. The load's inventory holds
// one, so that a server whose every device keeps answering not ready, busy
// or task set full is read in minutes, each device at least once. Bounds do
// not nest: an inner one changes nothing.
class TransientWaitBound {
public:
    explicit TransientWaitBound(std::uint32_t boundMs = retry::kLoadWaitBoundMs);
    ~TransientWaitBound();
    TransientWaitBound(const TransientWaitBound&) = delete;
    TransientWaitBound& operator=(const TransientWaitBound&) = delete;

    // Takes a wait from the bound in force: false when none is left for it
    // (true without a bound).
    static bool take(std::uint32_t ms);

private:
    bool owner_;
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
