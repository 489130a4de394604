#include "sim/storage/adapter_model.h"

namespace sim::storage {

bool AdapterModel::ioControl(IoControl& request) {
    auto it = handlers_.find(request.controlCode);
    if (it == handlers_.end()) {
        request.bytesReturned = 0;
        request.error = kErrorInvalidFunction;
        return false;
    }
    return it->second(request);
}

}  // namespace sim::storage
