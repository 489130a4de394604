#pragma once
// The NVMe transport of a drive: NVMe admin commands go to the device
// address of its NVMe controller, through the NVMe driver's miniport.
#include <string>

#include "varn/commands/device_access.h"

class ConcreteNVMEDevice : public NVMEDevice {
public:
    explicit ConcreteNVMEDevice(const std::string& address);

    // Through the command cache's pass-through (never cached); the entry
    // point's result unchanged.
    bool send(NVMECommand& command) override;

    const std::string& nvmeAddress() const { return address_; }

private:
    std::string address_;
};
