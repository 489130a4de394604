#pragma once
// The host computer, a child of the module root, known by the product name
// of its SMBIOS system information; its children are its system slots.
//
// Its SMBIOS attributes are published by the server discovery, which also
// names it (SetIdentifier) before attaching it.
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

class Server : public DeviceFrame<Server> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_SERVER";

    // An empty identifier; publishes "ATTR_NAME_TYPE" only.
    Server() = default;
    Server(const Server& other) = default;
    ~Server() override = default;

    void SetIdentifier(const std::string& identifier);
    std::string GetIdentifier();

    // Another server with the same identifier (letter case counts).
    bool IsSameDevice(Core::Device& other) override;
    // "SERVER:" + the identifier; not below the module root's key.
    std::string UniqueIdText() override;

private:
    std::string identifier_;
};

using VisitorServer = Visitor<Server>;

}  // namespace Schema
