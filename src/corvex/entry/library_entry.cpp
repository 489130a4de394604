#include "corvex/entry/library_entry.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "corvex/flash/flash_task.h"
#include "corvex/flash/flash_task_factory.h"
#include "corvex/hal/storage_api_extension.h"
#include "corvex/hal/storage_inventory.h"
#include "corvex/installer/component_main.h"
#include "corvex/installer/debug_tracer.h"
#include "corvex/installer/install_message.h"
#include "corvex/legacy/cmp_log2.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/machine_lock.h"
#include "platform/module_objects.h"
#include "platform/process.h"
#include "platform/wide_host.h"

namespace Corvex {
namespace entry {
namespace {

const char kAnotherRun[] =
    "Another firmware update is running on this machine: this run was refused and changed nothing. "
    "Run it again once the other one has finished.";
const char kStuckTasks[] =
    "The flash tasks of an earlier run are still stuck in this process: this run was refused and changed "
    "nothing. The host (the update manager) must be restarted before the next update.";

struct LibraryState {
    std::int32_t installCalled = 0;
    bool created = false;
    // Set when Install has answered in this load.
    bool answered = false;
    // Why this load does not run (empty: it runs): the exports answer it
    // without making anything.
    std::string refusal;
    // Set once Install has answered with the refusal.
    bool refusalTold = false;
    // Held from the load's start to its unload.
    platform::MachineLock machineLock;
    // From the load's start to Install's answer a signal that would end the
    // process is an interrupt of the run: set while the load's bracket of
    // FlashTask::installInterruptHandler is open.
    bool interruptHandlers = false;
    // The storage API object lives inside the inventory.
    std::unique_ptr<hal::InventoryInterface> inventory;
    std::unique_ptr<FlashTaskFactory> taskFactory;
    // Replaces the product's task factory in the next load (tests).
    std::function<std::unique_ptr<FlashTaskFactory>()> taskFactoryMaker;
};

// Kept through the process exit: the unload notification may come after
// the library's static objects are gone. Freed after it (platform::untilUnload).
LibraryState& state() {
    static auto& library = platform::untilUnload(new LibraryState());
    return library;
}

// The main component, with the product's inventory handed to its installer.
ComponentMain* mainComponent() {
    ComponentMain* main = ComponentMain::getOrCreate();
    if (!state().created) {
        state().inventory = createProductInventory();
        state().taskFactory = state().taskFactoryMaker ? state().taskFactoryMaker() : createFlashTaskFactory();
        state().created = true;
    }
    main->getInstaller().setInventory(state().inventory.get());
    main->getInstaller().setTaskFactory(state().taskFactory.get());
    return main;
}

// One run at a time on the machine: the lock is taken before the inventory
// and before any log is opened. Its file stands in the system drive's
// tvksystem folder, so a drive the load refuses for its logs (unset,
// relative, not there, a log path too long) gets no lock and nothing made
// under it: the load refuses that drive with its reason before it takes
// the inventory. Otherwise a run that does not hold the lock is refused,
// with the reason. Answers the refusal, or the empty text.
std::string takeMachineLock() {
    if (!CCmpLog2().GetPathError().empty()) return {};
    const std::string lockFile = platform::getEnv("systemdrive").value_or("") + "\\tvksystem\\corvexfw.lock";
    std::string reason;
    switch (state().machineLock.take(lockFile, reason)) {
    case platform::MachineLock::Outcome::Taken: return {};
    case platform::MachineLock::Outcome::HeldElsewhere: return kAnotherRun;
    case platform::MachineLock::Outcome::NotAvailable: break;
    }
    return "The machine's run lock " + platform::MachineLock::name(lockFile) + " could not be taken: " + reason +
           "; this run was refused and changed nothing.";
}

// A host that let the library go and loads it again normally gets a new
// instance. An instance kept loaded (for a flash task the task pool gave
// up) is found as it was left: once its Install has answered, the next
// GetInterfaceVersion or Install begins a new load of it. While the
// given-up tasks still run it is refused; once they are gone it is unloaded
// and loaded again as a host's new load would.
void beginLoadOfKeptInstance() {
    if (!state().answered || !platform::moduleObjectsKept()) return;
    if (Installer::abandonedTasksRunning()) {
        state().refusal = kStuckTasks;
        state().refusalTold = false;
        return;
    }
    state().refusal.clear();
    processDetach();
    processAttach();
}

// The load's bracket of the run's signal handlers.
void openInterruptBracket() {
    if (state().interruptHandlers) return;
    FlashTask::installInterruptHandler();
    state().interruptHandlers = true;
}

// The host's own handling of signals again.
void closeInterruptBracket() {
    if (!state().interruptHandlers) return;
    state().interruptHandlers = false;
    try {
        FlashTask::restoreInterruptHandler();
    } catch (const std::exception&) {
    }
}

}  // namespace

std::unique_ptr<hal::InventoryInterface> createProductInventory() { return std::make_unique<hal::StorageInventory>(); }

std::unique_ptr<FlashTaskFactory> createFlashTaskFactory() { return std::make_unique<DeviceFlashTaskFactory>(); }

std::string narrowArgument(std::u16string_view argument) {
    const std::string narrow = platform::toAnsi(argument);
    // The argument ends at its first zero byte.
    return narrow.substr(0, narrow.find('\0'));
}

bool splitArguments(std::u16string_view line, std::vector<std::string>& arguments) {
    const std::vector<std::u16string> wide = platform::splitCommandLine(line);
    if (wide.empty()) return false;
    arguments.clear();
    arguments.reserve(wide.size());
    for (const std::u16string& argument : wide) arguments.push_back(narrowArgument(argument));
    return true;
}

bool processAttach() {
    platform::PacingScope pacing;
    // The first moments of the load already belong to the run.
    openInterruptBracket();
    state().answered = false;
    state().refusal = takeMachineLock();
    state().refusalTold = false;
    if (!state().refusal.empty()) {
        closeInterruptBracket();
        return true;
    }
    std::vector<std::string> arguments;
    try {
        if (!splitArguments(platform::commandLine(), arguments)) return false;
    } catch (const std::exception&) {
        return false;
    }
    try {
        std::vector<const char*> pointers;
        pointers.reserve(arguments.size());
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        mainComponent()->initialize(static_cast<std::int32_t>(pointers.size()), pointers.data());
    } catch (const std::exception&) {
        // In practice an allocation failure; Install reports what it can.
    }
    return true;
}

void processDetach() {
    closeInterruptBracket();
    // A refused load that no Install answered (a host that asked for the
    // properties alone, whose answers were refused too): the reason goes
    // to standard error, the one place left that reaches the operator.
    if (!state().refusal.empty() && !state().refusalTold) {
        platform::writeStderr(escapeControlCharacters(state().refusal) + "\n");
        state().refusalTold = true;
    }
    // A refused load made nothing.
    if (!state().refusal.empty() && !state().created) {
        state().refusal.clear();
        state().answered = false;
        return;
    }
    try {
        ComponentMain* main = mainComponent();
        DebugTracer::setLogStream(nullptr);
        if (state().installCalled == 0) main->exitCleanup();
        // Only the installer reaches the task factory, and only while it
        // creates its tasks.
        main->getInstaller().setTaskFactory(nullptr);
        state().taskFactory.reset();
        // A flash thread the task pool abandoned may still be inside its
        // task, using the devices, the storage API and the main component's
        // logger and documents: all of them stay for the life of the process.
        if (Installer::abandonedTasksRunning()) return;
        Installer::releaseAbandonedTasks();
        // The storage API layer keeps references into the main component
        // (its log streams and option parser): they are taken back before
        // the main component goes.
        if (state().inventory) state().inventory->setReferences(nullptr, nullptr, nullptr);
        // The main component first (with the installer's tree of devices),
        // then the storage API object below that tree.
        ComponentMain::destroyInstance();
        state().inventory.reset();
        using Bridge = hal::StorageApiExtension<hal::StorageApiVarn>;
        delete Bridge::instance();
        // Back to the state of a library just loaded.
        state().installCalled = 0;
        state().created = false;
        state().answered = false;
        state().refusal.clear();
        state().machineLock.release();
    } catch (const std::exception&) {
    }
}

std::int32_t getInterfaceVersion(std::int32_t* version) {
    platform::PacingScope pacing;
    beginLoadOfKeptInstance();
    if (version) *version = 100;
    return 1;
}

std::int32_t install(std::uint32_t reserved1, std::uint64_t reserved2, char16_t* message, std::uint32_t length,
                     const char16_t* language) {
    platform::PacingScope pacing;
    beginLoadOfKeptInstance();
    if (!state().refusal.empty()) {
        // As every answer: a whole line with its line end, or as much of it
        // as a small buffer takes. Nothing was logged: no log holds more.
        writeHostMessage(message, length, escapeControlCharacters(state().refusal) + "\n", "");
        state().refusalTold = true;
        return 0;
    }
    state().installCalled = 1;
    std::int32_t status = 0;
    try {
        status = mainComponent()->Install(reserved1, reserved2, message, length, language);
    } catch (const std::exception&) {
        status = 0;
    }
    // The run has answered: the host's own handling of signals again.
    closeInterruptBracket();
    state().answered = true;
    return status;
}

std::int32_t getProperty(std::uint32_t id, void* buffer, std::uint32_t size, const char16_t* language) {
    platform::PacingScope pacing;
    if (!state().refusal.empty()) return 0;
    try {
        return mainComponent()->GetProperty(id, buffer, size, language);
    } catch (const std::exception&) {
        return 0;
    }
}

std::int32_t installCalled() { return state().installCalled; }

hal::InventoryInterface* inventory() { return state().inventory.get(); }

FlashTaskFactory* taskFactory() { return state().taskFactory.get(); }

void setTaskFactoryMakerForTesting(std::function<std::unique_ptr<FlashTaskFactory>()> maker) {
    state().taskFactoryMaker = std::move(maker);
}

}  // namespace entry
}  // namespace Corvex
