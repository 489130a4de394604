/*
 * Sorts the answers to a request into those worth waiting on and the rest, waits before a resend,
 * and sends SCSI requests in a loop by that decision. The loop transmits once, turns the status
 * and sense data into a Transient and asks RetryRule::again, which either sleeps and answers true
 * or ends the loop. Each wait is charged to the request's own counts and deadline first, then to a
 * process-wide bound that TransientWaitBound keeps in two atomics. The counts are never reset, so
 * each request needs a rule of its own; what outlives it is kept by ExhaustedRetries, which the
 * next rule's constructor reads.
 */
#include "varn/commands/retry_rule.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/common/retry_watch.h"

namespace {

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kBusy = 0x08;
constexpr std::uint8_t kTaskSetFull = 0x28;

}  // namespace

Transient transientAnswer(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc) {
    switch (scsiStatus) {
    case kBusy: return Transient::Busy;
    case kTaskSetFull: return Transient::TaskSetFull;
    case kCheckCondition:
        if (senseKey == 0x06) return Transient::UnitAttention;
        // The sense key alone does not decide: key 2 with ASC 3Ah (no medium) gives None and is
        // not waited on.
        if ((senseKey == 0x02 || senseKey == 0x05) && asc == 0x04) return Transient::NotReady;
        return Transient::None;
    default: return Transient::None;
    }
}

Transient transientAnswer(std::uint8_t scsiStatus, const Common::SenseData& sense) {
    return transientAnswer(scsiStatus, sense.senseKey(), sense.asc());
}

Transient transientAnswer(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t length) {
    return transientAnswer(scsiStatus, Common::SenseData(sense, length));
}

// The initialisers lean on the order in which the members are declared: target_ falls back to
// device_, and once_ reads device_, target_ and command_, so it must stay declared after them.
RetryRule::RetryRule(platform::Clock& clock, std::string device, std::string command, unsigned maxResends,
                     const RetryBudget& budget, std::string target)
    : clock_(clock), device_(std::move(device)), target_(target.empty() ? device_ : std::move(target)),
      command_(std::move(command)), maxResends_(maxResends), budget_(budget),
      once_(maxResends == 0 || (!device_.empty() && ExhaustedRetries::contains(device_, command_)) ||
            (target_ != device_ && !target_.empty() && ExhaustedRetries::contains(target_, command_))) {}

std::uint32_t RetryRule::waitMs(Transient kind, unsigned n) {
    switch (kind) {
    case Transient::NotReady:
    case Transient::UnitAttention: return retry::kNotReadyWaitMs;
    // Doubles from the first wait: n = 1 gives 1000 ms, n = 4 gives 1000 << 3 = 8000 ms, n = 5 the
    // longest wait. The range test also keeps the shift count small and away from n = 0.
    case Transient::Busy:
        return n > 0 && n < 5 ? std::min(retry::kBusyFirstWaitMs << (n - 1), retry::kBusyLongestWaitMs)
                              : retry::kBusyLongestWaitMs;
    case Transient::TaskSetFull: return retry::kTaskSetFullWaitMs;
    case Transient::None: break;
    }
    return 0;
}

void RetryRule::spend(Transient kind) {
    spent_ = true;
    const std::string& key = kind == Transient::NotReady ? device_ : target_;
    if (!key.empty()) ExhaustedRetries::add(key, command_);
}

bool RetryRule::again(Transient answer, bool fromDevice) {
    if (answer == Transient::None) {
        // A request lost on the way says nothing about the device, so only an answer from it lifts
        // what is remembered.
        if (fromDevice && !device_.empty()) ExhaustedRetries::answered(device_, command_);
        if (fromDevice && target_ != device_ && !target_.empty()) ExhaustedRetries::answered(target_, command_);
        return false;
    }
    // A device that stayed so through a whole budget is not waited on.
    if (once_) return false;
    // With kRequest the 60th not-ready wait still passes, as 118000 + 2000 does not exceed 120000.
    // Thirty such waits and thirty for unit attention also use up the deadline, so a busy answer
    // after them is refused.
    unsigned& count = counts_[static_cast<unsigned>(answer)];
    const std::uint32_t wait = waitMs(answer, count + 1);
    // Its budget for this kind, its own limit, or its deadline: every wait
    // counts, whatever the answers between.
    if (count >= budget_.resends[static_cast<unsigned>(answer)] || total_ >= maxResends_ ||
        waitedMs_ + wait > budget_.deadlineMs) {
        spend(answer);
        return false;
    }
    // The load's waits together are spent: the device is given up for this
    // request as at its own deadline.
    if (!TransientWaitBound::take(wait)) {
        spend(answer);
        return false;
    }
    // Counted only after both checks passed, so resends() and waitedMs() never include a refused
    // wait.
    ++count;
    ++total_;
    waitedMs_ += wait;
    {
        Common::DeviceWait waiting;
        clock_.sleepMs(wait);
    }
    Common::RetryWatch::resending();
    return true;
}

namespace {

// The bound in force, and what is left of it (ms).
std::atomic<bool> bounded{false};
std::atomic<std::int64_t> boundLeftMs{0};

}  // namespace

TransientWaitBound::TransientWaitBound(std::uint32_t boundMs) : owner_(!bounded.exchange(true)) {
    if (owner_) boundLeftMs.store(boundMs);
}

TransientWaitBound::~TransientWaitBound() {
    if (owner_) bounded.store(false);
}

// A failed exchange reloads left and the test runs again, so the bound cannot go below zero. With
// 3000 ms left and two threads asking for 2000 each, one gets its wait and the other then sees
// 1000 and is refused.
bool TransientWaitBound::take(std::uint32_t ms) {
    if (!bounded.load()) return true;
    std::int64_t left = boundLeftMs.load();
    do {
        if (left < static_cast<std::int64_t>(ms)) return false;
    } while (!boundLeftMs.compare_exchange_weak(left, left - ms));
    return true;
}

std::string scsiCommandKey(const Interface::SysMod::Command::SCSIRequest& request) {
    static const char digits[] = "0123456789ABCDEF";
    const std::uint8_t opcode = request.cdb != nullptr && request.cdbLength != 0 ? request.cdb[0] : 0;
    return std::string("SCSI ") + digits[opcode >> 4] + digits[opcode & 0x0F];
}

bool sendRequestByTheRule(RetryRule& rule, Interface::SysMod::Command::SCSIRequest& request,
                          const std::function<bool()>& send) {
    const Interface::SysMod::Command::SCSIRequest first = request;
    for (;;) {
        const bool result = send();
        const bool delivered = request.lowLevelStatus == 0;
        // A send may have changed senseLength, so the length first given caps how far the sense
        // data is read.
        const Transient answer =
            delivered ? transientAnswer(request.scsiStatus, request.sense, std::min(request.senseLength, first.senseLength))
                      : Transient::None;
        if (!rule.again(answer, delivered)) return result;
        const unsigned n = rule.resends(answer);
        switch (answer) {
        case Transient::UnitAttention: Common::debugLogDefault("Unit Attention %u Retrying Command\n", n); break;
        case Transient::TaskSetFull: Common::debugLogDefault("Queue Full %u Retrying Command\n", n); break;
        case Transient::NotReady: Common::debugLogDefault("Not Ready %u Retrying Command\n", n); break;
        case Transient::Busy: Common::debugLogDefault("Busy %u Retrying Command\n", n); break;
        case Transient::None: break;
        }
        request = first;
        request.transferred = 0;
        request.lowLevelStatus = 0;
        request.commandStatus = 0;
        request.scsiStatus = 0;
        request.notSent = false;
        // Must follow the restore above: senseLength is the full buffer length again, so no byte
        // of the previous answer's sense data survives.
        if (request.sense != nullptr) std::memset(request.sense, 0, request.senseLength);
    }
}
