/*
 * Lets a caller switch program-wide capability flags by name and publishes their current state.
 * One static table ties each argument name to its flag; the visit writes through it and the
 * capability tree reads through it, so a change shows in the next tree built. The flags belong to
 * no device, and the device passed in is ignored.
 */
#include "varn/operations/settings/write_set_capability_mask.h"

#include "varn/transport/capability_mask.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

// The table is built once, on first use, and holds pointers to the flags rather than copies. Its
// size is fixed by kCapabilityMaskRows, so a row added or removed needs that constant changed as
// well; a row left without an initializer would have a null key and flag.
const CapabilityMaskRow* capabilityMaskRows() {
    using M = Core::CapabilityMask;
    static const CapabilityMaskRow table[kCapabilityMaskRows] = {
        {"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", &M::experimental, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_WEV", &M::wev, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", &M::genericController, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_OFFLINE", &M::offline, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ACOUSTIC_DEBUG", &M::acousticDebug, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_DRAVI_SCRIPTING", &M::draviScripting, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_DRAVI_SCRIPTING_SPLITJOIN", &M::draviScriptingSplitJoin, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH", &M::anySepFlash, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO", &M::readPdriveControllerInfo, false, false},
        {"ATTR_NAME_CAPABILITY_MASK_ENCRYPTION_SUPPORT", &M::encryptionSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DREVEL_SUPPORT", &M::drevelSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_BEMLOR_SUPPORT", &M::bemlorSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_SANITIZE_SUPPORT", &M::sanitizeSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DIRECT_ACCESS_SANITIZE_SUPPORT", &M::directAccessSanitizeSupport, false, true},
        {"ATTR_NAME_CAPABILITY_MASK_DEVELOPMENT_MOCK_INTERFACE_SUPPORT", &M::developmentMockInterfaceSupport, false,
         false},
        {"ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT", &M::ssdBemlorDefaultDisabled, true, true},
    };
    return table;
}

// Overwrites every flag, including those an earlier visit set. The last row is stored as false,
// which its inversion turns into enabled.
void resetCapabilityMaskForTesting() {
    // Rows 8 and 10 to 14 start set.
    for (std::size_t i = 0; i < kCapabilityMaskRows; ++i) capabilityMaskRows()[i].flag->store(i == 7 || (i >= 9 && i <= 13));
}

namespace {

// "ATTR_NAME_CAPABILITY_MASK_X" -> "ATTR_VALUE_CAPABILITY_MASK_X_ENABLE" or "..._DISABLE".
std::string valueOf(const char* key, bool enable) {
    // Skips the 10 characters of "ATTR_NAME_", so every key in the table must begin with that
    // prefix.
    std::string value = std::string("ATTR_VALUE_") + (key + 10);
    return value + (enable ? "_ENABLE" : "_DISABLE");
}

}  // namespace

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot&) {
    Core::OperationReturn result;
    for (auto entry = argumentsBegin(); entry != argumentsEnd(); ++entry) {
        const CapabilityMaskRow* row = nullptr;
        if (entry->first == ActionStorageApi)
            for (std::size_t i = 0; i < kCapabilityMaskRows && row == nullptr; ++i)
                if (entry->second.first == capabilityMaskRows()[i].key) row = &capabilityMaskRows()[i];
        // An argument that matches no row ends the visit at once. Arguments handled before it have
        // already taken effect and are not rolled back.
        if (row == nullptr) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "", &result);
            return result;
        }
        const std::string value = entry->second.second.toString();
        // An inverted row stores the opposite of what was asked: enabling the last row stores
        // false. A text that is neither value leaves the flag alone and the result unchanged.
        if (value == valueOf(row->key, true))
            row->flag->store(!row->inverted);
        else if (value == valueOf(row->key, false))
            row->flag->store(row->inverted);
    }
    return result;
}

Common::shared_ptr<Core::Capability> WriteSetCapabilityMask::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    for (std::size_t i = 0; i < kCapabilityMaskRows; ++i) {
        const CapabilityMaskRow& row = capabilityMaskRows()[i];
        // Undoes the inversion made on storing: for the last row, a flag of false against inverted
        // true gives enabled.
        const bool enabled = row.flag->load() != row.inverted;
        auto argument = argumentClass(row.key, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
        // The two flags say whether a value is the default and whether it is the current one. Each
        // pair is complementary, so exactly one value of an argument carries each mark.
        argument->add(argumentInstance(valueOf(row.key, true), row.enableIsDefault, enabled));
        argument->add(argumentInstance(valueOf(row.key, false), !row.enableIsDefault, !enabled));
        root->add(argument);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteSetCapabilityMask::pFilterImpl() {
    // Available on every device it is registered for.
    class WriteSetCapabilityMaskFilter : public Core::Filter {
    public:
        Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSetCapabilityMaskFilter());
}

}  // namespace Operations
