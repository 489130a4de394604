#pragma once
// The process's handling of signals, saved and put back whole, and the end
// of the console session on Windows.
#include <csignal>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace platform {

using SignalHandler = void (*)(int);

// What the process does on one signal, whole. On POSIX systems that is the
// handler (a plain one or one that takes the signal's information), its
// flags (SA_SIGINFO, SA_ONSTACK, SA_RESTART...) and the signals blocked
// while it runs; the C runtime of Windows knows the handler alone.
struct SignalDisposition {
#if defined(_WIN32)
    SignalHandler handler = SIG_DFL;
#else
    struct sigaction action {};
#endif
};

// Installs handler for the signal (SIG_DFL and SIG_IGN included) in one
// step, as the C runtime's signal does it (on POSIX systems: interrupted
// system calls restart, nothing blocked while it runs but the signal
// itself), and gives the disposition it replaced in previous. False, with
// the system's error number in error, when the system refuses it; nothing
// changes then.
bool setSignalHandler(int signal, SignalHandler handler, SignalDisposition& previous, int& error);
// Puts a disposition that setSignalHandler gave back in force, whole.
bool restoreSignalDisposition(int signal, const SignalDisposition& saved, int& error);
// As setSignalHandler, unless the process ignores the signal (SIG_IGN in
// force, set by the host or inherited from its parent, as nohup does): that
// stays, and taken is false. previous gets the disposition in force before.
bool takeOverSignal(int signal, SignalHandler handler, SignalDisposition& previous, bool& taken, int& error);
// Puts saved back, whole, only while ours is the signal's handler: one the
// host installed since stays, and restored is false. On Windows the default
// action counts as ours too: the C runtime puts it in the place of a handler
// that it calls.
bool giveBackSignal(int signal, SignalHandler ours, const SignalDisposition& saved, bool& restored, int& error);
// The function a disposition runs (SIG_DFL, SIG_IGN, or the handler itself,
// also one that takes the signal's information).
SignalHandler handlerOf(const SignalDisposition& disposition);

// The end of the console session (Windows: the console window closed, the
// user logging off, the system shutting down). While a watch is set, such an
// event calls notice on the system's thread for it and holds that thread
// until unwatchConsoleEnd: the run goes on meanwhile, as far as the system
// lets it (it ends the process about 5 seconds after a close). Then the
// thread goes on to the process's other handlers of the event (the host's,
// or the system's, which ends the process). unwatchConsoleEnd returns once
// no such thread is inside the watch any more, so that nothing runs in this
// code once it is unloaded; when the process is ending (its other threads
// are gone already) it waits for none. Nothing on other systems, whose
// hang-up and termination are signals.
void watchConsoleEnd(void (*notice)(int));
void unwatchConsoleEnd();

#if defined(_WIN32)
// What the system's thread for a console event runs while a watch is set
// (the handler watchConsoleEnd registers): tests call it as that thread
// would. Nonzero when it handled the event.
int consoleEventForTesting(unsigned long event);
#endif

}  // namespace platform
