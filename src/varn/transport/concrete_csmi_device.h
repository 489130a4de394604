#pragma once
// The CSMI transport of a device: its one command, the pause or resume of
// the device's background activity, goes to its device address.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"

class ConcreteCSMIDevice : public CSMIDevice {
public:
    explicit ConcreteCSMIDevice(const std::string& address);

    // The 8-byte CSMI request record (byte 0 the selector: pause when not
    // 0, resume when 0) through the command cache's pass-through; the entry
    // point's result unchanged. A null record sends nothing and fails.
    bool send(std::uint8_t* request) override;

    const std::string& csmiAddress() const { return address_; }

private:
    std::string address_;
};
