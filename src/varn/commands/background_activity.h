#pragma once
// What each controller was last told of its background activity: every
// Pause (98h) and Resume (99h) Background Activity that goes to it, on
// whatever road (a flash task's own, the controller's flash, an enclosure
// processor's flash, the set-state operation), is noted by the controller's
// address, from its send to its answer, for the process.
#include <cstdint>
#include <string>

namespace Common {

enum class BackgroundActivity {
    // Never told, or told with an answer that did not come (yet).
    Unknown,
    Paused,
    Running,
};

// A pause or resume (asks: Paused or Running) goes to the controller: until
// the answer of this send (the ticket) is noted, its activity is unknown,
// unless it already does what the send asks (a resume cannot pause it).
std::uint64_t noteBackgroundActivitySent(const std::string& controller, BackgroundActivity asks);
// The answer of a send: `now` is what the controller does after it
// (Unknown: the answer was lost, which leaves a controller that already
// did what the send asked doing it; the prior value: it refused the
// command). An answer of a send that a later one followed tells nothing.
void noteBackgroundActivityAnswered(const std::string& controller, std::uint64_t ticket, BackgroundActivity now);
// Nothing changed by the send: the controller refused it, or it never left.
void noteBackgroundActivityRefused(const std::string& controller, std::uint64_t ticket);
// What the controller does by the last answer it gave (Unknown while a send
// that asks otherwise waits for its answer).
BackgroundActivity lastBackgroundActivity(const std::string& controller);

}  // namespace Common
