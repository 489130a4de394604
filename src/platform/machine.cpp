/*
 * Owns the one Machine backend of the process and decides which kind it is. machine() creates it
 * on first use and later calls return the same object until it is reset or replaced. One mutex
 * guards each change of the pointer, but not the use of the reference that machine() returns.
 */
#include "platform/machine.h"

#include <memory>
#include <mutex>

#include "platform/environment.h"
#include "platform/module_objects.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"

namespace platform {

#if defined(_WIN32)
std::unique_ptr<Machine> makeWin32Machine();  // win32/machine_win32.cpp
#endif

namespace {

std::mutex& machineMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<Machine>& activeMachine() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static std::unique_ptr<Machine>& m = platform::untilUnload(new std::unique_ptr<Machine>());
    return m;
}

}  // namespace

Machine& machine() {
    std::lock_guard<std::mutex> lock(machineMutex());
    auto& m = activeMachine();
    if (!m) {
#if defined(_WIN32)
        if (!getEnv("CORVEX_SIM_SERVER")) {
            m = makeWin32Machine();
            return *m;
        }
#endif
        m = makeSimulatedMachine();
    }
    return *m;
}

// Destroys the backend, so references obtained from machine() before this call must no longer be
// used.
void resetMachine() {
    {
        std::lock_guard<std::mutex> lock(machineMutex());
        activeMachine().reset();
    }
    resetSimulatedMachine();
}

void useSimulatedMachine(std::shared_ptr<sim::Machine> simulated) {
    // The simulated machine is put in place before the backend that answers from it is created.
    setSimulatedMachine(std::move(simulated));
    {
        std::lock_guard<std::mutex> lock(machineMutex());
        activeMachine() = makeSimulatedMachine();
    }
    useSimulatedStorageBackend();
}

}  // namespace platform
