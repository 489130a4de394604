#pragma once
// A drive for the Fenrik builder tests, and a builder that takes the drive's
// texts the way the deferred drive update does: the model, the first four
// characters of the firmware revision, the serial number, and the engine
// version of a SAS drive.
#include <memory>
#include <string>

#include "varn/commands/fenrik_builder.h"
#include "varn/core/device.h"

namespace fenriktest {

class Drive : public Core::DeviceComposite {
public:
    Drive(const std::string& model, const std::string& revision, const std::string& serial) {
        if (!model.empty()) setAttribute(Core::Attribute("ATTR_NAME_DRIVE_MODEL", model));
        if (!revision.empty()) setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", revision));
        if (!serial.empty()) setAttribute(Core::Attribute("ATTR_NAME_SERIAL_NUMBER", serial));
    }
    std::string UniqueIdImpl() override { return "PD"; }
    Common::shared_ptr<Core::Device> Clone() override { return nullptr; }
    Core::OperationReturn accept(Core::VisitorDevice&) override { return {}; }
};

inline Common::shared_ptr<Core::Device> drive(const std::string& model = "KESTRELX FALCON-12T-SAS",
                                              const std::string& revision = "K3B7",
                                              const std::string& serial = "ZK10A3F20000Q7") {
    return std::make_shared<Drive>(model, revision, serial);
}

// 9 March 2024, 14:05:33 local time.
inline platform::LocalTime fixedTime() {
    platform::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 9;
    t.hour = 14;
    t.minute = 5;
    t.second = 33;
    return t;
}

class DriveFenrik : public Fenrik {
public:
    DriveFenrik() { setTimeSource(fixedTime); }
    std::string deviceModel() override { return deviceAttribute("ATTR_NAME_DRIVE_MODEL"); }
    std::string deviceFirmwareRevision() override {
        return deviceAttribute("ATTR_NAME_FIRMWARE_REVISION").substr(0, 4);
    }
    std::string deviceSerialNumber() override { return deviceAttribute("ATTR_NAME_SERIAL_NUMBER"); }
    std::string minimumEngineVersion() override { return "0101"; }
};

}  // namespace fenriktest
