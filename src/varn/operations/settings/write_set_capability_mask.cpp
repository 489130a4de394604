#include "varn/operations/settings/write_set_capability_mask.h"

#include "varn/core/capability_mask.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

// "ATTR_NAME_CAPABILITY_MASK_X" -> "ATTR_VALUE_CAPABILITY_MASK_X_ENABLE" or "..._DISABLE".
std::string valueOf(const char* key, bool enable) {
    std::string value = std::string("ATTR_VALUE_") + (key + 10);
    return value + (enable ? "_ENABLE" : "_DISABLE");
}

}  // namespace

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot&) {
    Core::OperationReturn result;
    for (auto entry = argumentsBegin(); entry != argumentsEnd(); ++entry) {
        const Core::CapabilityMask::Row* row = nullptr;
        if (entry->first == ActionStorageApi)
            for (std::size_t i = 0; i < Core::CapabilityMask::rowCount && row == nullptr; ++i)
                if (entry->second.first == Core::CapabilityMask::rows()[i].key) row = &Core::CapabilityMask::rows()[i];
        if (row == nullptr) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "", &result);
            return result;
        }
        const std::string value = entry->second.second.toString();
        if (value == valueOf(row->key, true))
            row->flag->store(!row->inverted);
        else if (value == valueOf(row->key, false))
            row->flag->store(row->inverted);
    }
    return result;
}

Common::shared_ptr<Core::Capability> WriteSetCapabilityMask::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    for (std::size_t i = 0; i < Core::CapabilityMask::rowCount; ++i) {
        const Core::CapabilityMask::Row& row = Core::CapabilityMask::rows()[i];
        const bool enabled = row.flag->load() != row.inverted;
        auto argument = argumentClass(row.key, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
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
