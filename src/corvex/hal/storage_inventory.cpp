#include "corvex/hal/storage_inventory.h"

#include "corvex/hal/device_tree_builder.h"
#include "corvex/hal/storage_api_extension.h"
#include "corvex/hal/storage_api_references.h"
#include "varn/commands/retry_rule.h"

namespace hal {

StorageInventory::~StorageInventory() {
    if (ownsStorageApi_) delete storageApi_;
    storageApiReferences() = StorageApiReferences();
}

void StorageInventory::setReferences(Corvex::LogStreamBase* diagnostic, Corvex::LogStreamBase* failure,
                                     Corvex::OptionParser* options) {
    StorageApiReferences& references = storageApiReferences();
    references.options = options;
    references.apiLog = diagnostic;
    references.trace = diagnostic;
    references.failureCopy = failure;
}

void StorageInventory::build(HostRootInterface& root) {
    FlashDeviceBase& top = root.getRootDevice();
    if (!top.getChildren().empty()) return;
    if (storageApi_ == nullptr) {
        using Bridge = StorageApiExtension<StorageApiVarn>;
        storageApi_ = Bridge::instance();
        if (storageApi_ == nullptr) {
            storageApi_ = Bridge::createInstance();
            ownsStorageApi_ = true;
        }
    }
    // The inventory has an end: once its requests have waited the load's
    // bound on devices that ask to be asked again, every device still to
    // be read gets one try.
    TransientWaitBound waits;
    DeviceTreeBuilder<FlashDevice> builder(storageApi_);
    builder.build(&top);
    // The names the inventory shows are the names the run uses.
    for (DeviceBase* node : builder.getKnownNodes()) node->keepDisplayName();
    for (DeviceBase* node : builder.getKnownNodes()) root.adopt(std::unique_ptr<DeviceBase>(node));
}

std::string StorageInventory::print(HostRootInterface& root) {
    const FlashDeviceBase& top = root.getRootDevice();
    std::string out;
    out.reserve(1024 * top.getTreeSize());
    // The root has no device text of its own.
    out += "\n";
    std::string indent = "\t";
    for (const DeviceBase* child : top.getChildren()) child->printSubtree(out, indent);
    return out;
}

}  // namespace hal
