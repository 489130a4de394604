#pragma once
// The process-wide interrupted flag of a flash run and the interrupt
// callback that sets it. The installer clears the flag before and after the
// run; the flash tasks read it before each device.
#include <atomic>

namespace Corvex {

// The handler installed for the interrupt signal while devices are flashed:
// sets the interrupted flag and writes one notice to the standard error file
// with a single unbuffered write. It touches nothing else (errno is as it
// found it), but on Windows, whose C runtime puts the default action back
// before it calls a handler, it installs itself again while the run's
// handlers are in force.
extern "C" void flashInterruptCallback(int signalNumber);

bool isFlashInterrupted();
void setFlashInterrupted(bool interrupted);

// Whether the run's handlers are in force (FlashTask::installInterruptHandler
// to the restore that ends it).
bool interruptHandlersInForce();
void setInterruptHandlersInForce(bool inForce);

}  // namespace Corvex
