#pragma once
// The product's hardware inventory: hands the storage API its process-wide
// references, creates the storage API bridge (which starts the storage
// library), builds the tree of flashable devices under the installer's host
// root from what the library discovers, and prints it.
//
// The installer's host root owns the nodes once built. The inventory owns
// the bridge it created and clears the references when it goes; it outlives
// the installer's use of the tree.
#include <memory>
#include <string>

#include "corvex/hal/inventory_interface.h"

namespace hal {

class StorageApiInterface;

class StorageInventory : public InventoryInterface {
public:
    StorageInventory() = default;
    ~StorageInventory() override;

    // The component log gets the bridge trace and the library's API log
    // line; the setup log the copies of failed library operations.
    void setReferences(Corvex::LogStreamBase* diagnostic, Corvex::LogStreamBase* failure,
                       Corvex::OptionParser* options) override;
    // Builds once: a root that already holds a tree keeps it.
    void build(HostRootInterface& root) override;
    // The tree below the root as the host root prints it: an empty line for
    // the root, then each device one tab further in per level.
    std::string print(HostRootInterface& root) override;

    StorageApiInterface* getStorageApi() const { return storageApi_; }

private:
    StorageApiInterface* storageApi_ = nullptr;
    bool ownsStorageApi_ = false;
};

}  // namespace hal
