#pragma once
// The signals that would end the process while a run is under way, taken
// as the operator's interrupt for as long as a guard lives.
//
// The first guard clears the interrupted flag, installs the flash interrupt
// callback for the interrupt signal and for every signal that ends a
// process at the operator's or the system's request (termination, hang-up,
// quit; on Windows Ctrl+Break), ignores the broken-pipe signal (an output
// whose reader went away fails its write instead of ending the process), and
// has the console's close, logoff and shutdown events taken as an interrupt
// (Windows). Every one of them then sets the interrupted flag and prints
// the notice: the device in flight finishes, the flash tasks leave the rest
// out, and the run answers. The last guard to go clears the flag and puts
// back the handlers that were in force before the first. Guards nest, so
// the library keeps one from its load to the end of Install and the
// installer one around its flash run, and a signal at any moment between
// is an interrupt of the run.
//
// Host thread only, like the flash run's signal handler.
#include "corvex/runtime/non_copyable.h"

namespace Corvex {

class InterruptGuard : public NonCopyable {
public:
    InterruptGuard();
    ~InterruptGuard() override;

    // True while a guard lives.
    static bool active();
};

}  // namespace Corvex
