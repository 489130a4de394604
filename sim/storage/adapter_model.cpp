/*
 * Dispatches I/O controls in two stages: the control code picks a handler, and for a miniport
 * request the signature in its header picks a second one. A miniport handler works on a private
 * buffer, which is copied to the caller only on success.
 */
#include "sim/storage/adapter_model.h"

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"

namespace sim::storage {

void MiniportRequest::setReturnCode(std::uint32_t code) { putLe32(at(20), code); }

AdapterModel::AdapterModel(AdapterInfo info) : info_(std::move(info)) {
    setHandler(kIoctlScsiRescanBus, [](IoControl& request) {
        request.bytesReturned = 0;
        return true;
    });
    // The lambda captures this, so the model must stay at its address while the handler is in use.
    setHandler(kIoctlScsiMiniport, [this](IoControl& request) { return miniport(request); });
}

void AdapterModel::setMiniportHandler(const std::string& signature, MiniportHandler handler) {
    miniportHandlers_[signature] = std::move(handler);
}

bool AdapterModel::ioControl(IoControl& request) {
    auto it = handlers_.find(request.controlCode);
    if (it == handlers_.end()) {
        request.bytesReturned = 0;
        request.error = kErrorInvalidFunction;
        return false;
    }
    // The devices borrow pointers into the request, so they are detached again once the handler
    // returns.
    devices_.setNotes(&request.notes, &request.holdMs);
    bool ok = it->second(request);
    devices_.setNotes(nullptr);
    return ok;
}

bool AdapterModel::miniport(IoControl& request) {
    // The signature selects the driver interface; a driver that has none
    // for it does not know the request.
    MiniportHandler* handler = nullptr;
    if (request.in && request.inSize >= 28) {
        std::string signature;
        // The signature fills bytes 4 to 11 and ends at the first zero, so one of eight characters
        // needs no terminator.
        for (int i = 4; i < 12 && request.in[i]; ++i) signature.push_back(static_cast<char>(request.in[i]));
        auto it = miniportHandlers_.find(signature);
        if (it != miniportHandlers_.end()) handler = &it->second;
    }
    if (!handler) {
        request.error = kErrorInvalidFunction;
        return false;
    }
    if (!request.out || request.outSize < 28) {
        request.error = kErrorInvalidParameter;
        return false;
    }
    MiniportRequest m;
    // Zero-filled to the larger size: with 28 bytes in and 100 out, bytes 28 to 99 start as zero.
    m.buffer.assign(std::max(request.inSize, request.outSize), 0);
    std::memcpy(m.buffer.data(), request.in, request.inSize);
    m.inSize = request.inSize;
    m.outSize = request.outSize;
    m.controlCode = le32(m.at(16));
    (*handler)(m);
    if (m.error) {
        request.error = m.error;
        return false;
    }
    // Capped at the caller's buffer: a handler that reports 200 bytes for an outSize of 64 returns
    // 64.
    request.bytesReturned = std::min(m.bytesReturned, request.outSize);
    std::memcpy(request.out, m.buffer.data(), request.bytesReturned);
    return true;
}

}  // namespace sim::storage
