#pragma once
// The one list that names every device class of the schema and every
// operation class of this build to the library's start-up, and the class of
// the tree root to the device factory.
//
// A class that is added to the build gets one line in addLibraryClasses:
//
//     Core::addDeviceClass<Schema::TapeDrive>("Schema::TapeDrive");
//     Core::addOperationClass<Operations::DiscoverTapeDrive>("Operations::DiscoverTapeDrive");
//
// The catalogue entries whose device class and operation class are both
// listed are registered at start-up; the others wait (Core::waitingEntries).
#include <functional>

namespace Varn {

// Lists the classes and names the root class. Runs on one thread before the
// start-up; a repeated call changes nothing.
void addLibraryClasses();

// addLibraryClasses, then the start-up (Core::initializeLibrary), which
// forgets the devices earlier retries gave up waiting on: the hook
// runs between the flash catalogue and the operations the host enables.
void initializeLibrary(const std::function<void()>& beforeEnabling = {});

}  // namespace Varn
