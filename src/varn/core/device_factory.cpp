#include "varn/core/device_factory.h"

#include "varn/core/device.h"
#include "varn/core/mod_root.h"

namespace Core {

Common::shared_ptr<Device> DeviceFactory::getRoot() {
    static Common::shared_ptr<Device> root;
    if (!root) {
        Device* created = new Schema::ModRoot();
        root = created->SharedThis();
        root->Refresh();
    }
    return root;
}

}  // namespace Core
