#include "sim/storage/adapter_model.h"

namespace sim::storage {

namespace {
constexpr std::uint32_t kRescanBus = 0x0004101C;
}

AdapterModel::AdapterModel(AdapterInfo info) : info_(std::move(info)) {
    setHandler(kRescanBus, [](IoControl& request) {
        request.bytesReturned = 0;
        return true;
    });
}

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
