#pragma once
// The transports' timing lines: when the storage I/O layer's command-timing
// flag is set, each timed transport writes one debug-log line after its
// call, such as "BMIC Opcode 0x11 took 0.012000 seconds".
#include <string>

#include "varn/common/stopwatch.h"

namespace CommandTiming {

// Whether timing lines are written: the storage I/O layer's flag (off for
// the whole run), or a test's switch.
bool enabled();
void setEnabledForTesting(bool on);

// The elapsed seconds as the lines print them ("%f": six decimals).
std::string secondsText(const Common::Stopwatch& stopwatch);

}  // namespace CommandTiming
