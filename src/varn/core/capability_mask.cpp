/*
 * Ties each switch to its argument key in one table, so that code can walk the switches by row,
 * and puts the flags back to their load values for tests. The rows point at the flags themselves,
 * so a store through a row changes the live switch.
 */
#include "varn/core/capability_mask.h"

namespace Core {

const CapabilityMask::Row* CapabilityMask::rows() {
    static const Row table[rowCount] = {
        {"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", &experimental, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_WEV", &wev, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", &genericController, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_OFFLINE", &offline, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ACOUSTIC_DEBUG", &acousticDebug, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_DRAVI_SCRIPTING", &draviScripting, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_DRAVI_SCRIPTING_SPLITJOIN", &draviScriptingSplitJoin, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH", &anySepFlash, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO", &readPdriveControllerInfo, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ENCRYPTION_SUPPORT", &encryptionSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DREVEL_SUPPORT", &drevelSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_BEMLOR_SUPPORT", &bemlorSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_SANITIZE_SUPPORT", &sanitizeSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DIRECT_ACCESS_SANITIZE_SUPPORT", &directAccessSanitizeSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DEVELOPMENT_MOCK_INTERFACE_SUPPORT", &developmentMockInterfaceSupport, false,
         false},
        {"ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT", &ssdBemlorDefaultDisabled, true, true},
    };
    return table;
}

void CapabilityMask::resetForTesting() {
    // Everything goes to false first, then the switches that load as true are set again, so a
    // switch with a true initial value needs a line below as well. ssdBemlorDefaultDisabled needs
    // none: its row is inverted, so false already means enabled, which is its default.
    for (std::size_t i = 0; i < rowCount; ++i) rows()[i].flag->store(false);
    anySepFlash = true;
    encryptionSupport = true;
    drevelSupport = true;
    bemlorSupport = true;
    sanitizeSupport = true;
    directAccessSanitizeSupport = true;
}

}  // namespace Core
