// The library's exports and its load and unload hooks.
#define CORVEXFW_BUILDING
#include "corvexfw.h"
#include "platform/module.h"

namespace {

bool onAttach() { return true; }
void onDetach() {}

}  // namespace

CORVEX_MODULE_ENTRY(onAttach, onDetach)

extern "C" CORVEXFW_API int32_t CORVEXFW_CALL GetInterfaceVersion(int32_t* version) {
    if (version) *version = 100;
    return 1;
}
