#pragma once
// The library's boundary towards the update manager: process attach and
// detach, and the three exports. Everything runs on the host's thread.
//
// Attach splits the host's command line, converts every argument into its
// narrow form and runs the main component's whole initialisation. It fails
// only when the command line cannot be split; every other failure (an
// argument longer than the installer takes among them) is recorded and
// reported by the later Install.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/flash/flash_task.h"
#include "corvex/hal/inventory_interface.h"

namespace Corvex {
namespace entry {

// The narrow form of one argument in the system's code page, whole: never
// cut or emptied, so that the installer sees what the host passed (and
// refuses what is too long for it).
std::string narrowArgument(std::u16string_view argument);

// The narrow arguments of a command line; false when it cannot be split.
bool splitArguments(std::u16string_view line, std::vector<std::string>& arguments);

// Reason 1 of the library entry notification; false fails the load.
bool processAttach();
// Reason 0: detaches the debug tracer's stream, runs the exit clean-up when
// Install was never called, lets the task factory go, then deletes the main
// component (the installer's tree of devices with it) and the storage API
// object and clears their pointers, leaving the library as it was at load.
// While a flash thread that the task pool abandoned is still inside its
// task, what that thread can reach stays for the life of the process.
void processDetach();

std::int32_t getInterfaceVersion(std::int32_t* version);
std::int32_t install(std::uint32_t reserved1, std::uint64_t reserved2, char16_t* message, std::uint32_t length,
                     const char16_t* language);
std::int32_t getProperty(std::uint32_t id, void* buffer, std::uint32_t size, const char16_t* language);

// 1 once Install has been called in this load.
std::int32_t installCalled();

// What a load made for the installer: null before the first use of the
// library and after the unload has let it go.
hal::InventoryInterface* inventory();
FlashTaskFactory* taskFactory();
// Makes the next load build its task factory with maker; an empty maker
// gives the product's (tests).
void setTaskFactoryMakerForTesting(std::function<std::unique_ptr<FlashTaskFactory>()> maker);

// The hardware inventory of the product, which owns the storage API object
// it creates. Null until the hardware abstraction layer provides one: the
// inventory is then empty.
std::unique_ptr<hal::InventoryInterface> createProductInventory();
// The factory of the product's flash tasks. Null until the flash tasks are
// provided: a run that has candidates then ends with status 106.
std::unique_ptr<FlashTaskFactory> createFlashTaskFactory();

}  // namespace entry
}  // namespace Corvex
