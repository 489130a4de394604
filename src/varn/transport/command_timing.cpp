/*
 * Tells the transports whether to write timing lines and formats their seconds.
 */
#include "varn/transport/command_timing.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/command_entry_points.h"

namespace CommandTiming {
namespace {

bool forcedOn = false;

}  // namespace

bool enabled() { return forcedOn || Interface::SysMod::Command::IsTraceEnabled(); }

// Passing false does not silence timing; the storage I/O layer's flag decides again.
void setEnabledForTesting(bool on) { forcedOn = on; }

std::string secondsText(const Common::Stopwatch& stopwatch) {
    return Common::toString<double>(stopwatch.elapsedSeconds());
}

}  // namespace CommandTiming
