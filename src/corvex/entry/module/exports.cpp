// The library's exports and its load and unload hooks.
#define CORVEXFW_BUILDING
#include "corvexfw.h"
#include "corvex/entry/library_entry.h"
#include "platform/module.h"

namespace {

// Hands the result of processAttach back unchanged, so the module entry below learns whether the
// attach succeeded.
bool onAttach() { return Corvex::entry::processAttach(); }
void onDetach() { Corvex::entry::processDetach(); }

}  // namespace

CORVEX_MODULE_ENTRY(onAttach, onDetach)

extern "C" CORVEXFW_API int32_t CORVEXFW_CALL GetInterfaceVersion(int32_t* version) {
    // All three exports make this call before they forward their arguments unchanged. It has to
    // stay first, because the Corvex::entry function that follows is meant to run in an attached
    // module. A new export needs the same first line.
    corvexModuleEnsureAttached();
    return Corvex::entry::getInterfaceVersion(version);
}

extern "C" CORVEXFW_API int32_t CORVEXFW_CALL Install(uint32_t reserved1, uint64_t reserved2,
                                                      corvexfw_wchar* message, uint32_t messageLength,
                                                      const corvexfw_wchar* language) {
    corvexModuleEnsureAttached();
    return Corvex::entry::install(reserved1, reserved2, message, messageLength, language);
}

extern "C" CORVEXFW_API int32_t CORVEXFW_CALL GetProperty(uint32_t id, void* buffer, uint32_t size,
                                                          const corvexfw_wchar* language) {
    corvexModuleEnsureAttached();
    return Corvex::entry::getProperty(id, buffer, size, language);
}
