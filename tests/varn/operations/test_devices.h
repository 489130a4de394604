#pragma once
// Devices for the operation tests: a plain device without transports, and a
// device with BMIC, SCSI, ATA and CSMI transports that keeps what it was
// sent and answers as the test scripts it. Each takes its type text and a
// name (its key).
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "varn/commands/ata_command.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/bmic_device.h"
#include "varn/commands/device_access.h"
#include "varn/commands/scsi_command.h"
#include "varn/schema/device_frame.h"

namespace optest {

template <class X>
class NamedDevice : public Schema::DeviceFrame<X> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TEST";

    NamedDevice(const std::string& type, std::string name) : name_(std::move(name)) { set("ATTR_NAME_TYPE", type); }
    NamedDevice(const NamedDevice&) = default;

    bool IsSameDevice(Core::Device& other) override {
        X* same = this->sameClass(other);
        return same != nullptr && same->name_ == name_;
    }
    std::string UniqueIdText() override { return name_; }
    void set(const std::string& name, const std::string& value) {
        this->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }

private:
    std::string name_;
};

class PlainDevice : public NamedDevice<PlainDevice> {
public:
    using NamedDevice::NamedDevice;
};

class TransportDevice : public NamedDevice<TransportDevice>,
                        public BMICDevice,
                        public SCSIDevice,
                        public ATADevice,
                        public CSMIDevice {
public:
    using NamedDevice::NamedDevice;
    TransportDevice(const TransportDevice&) = default;

    // BMIC: the request as each transmission carried it; the answer writes
    // the statuses and sense (default: success).
    std::vector<BMICRequest> bmicSent;
    std::function<bool(BMICRequest&)> bmicAnswer = [](BMICRequest&) { return true; };
    // SCSI: the same.
    std::vector<Interface::SysMod::Command::SCSIRequest> scsiSent;
    std::function<bool(Interface::SysMod::Command::SCSIRequest&)> scsiAnswer =
        [](Interface::SysMod::Command::SCSIRequest&) { return true; };
    // ATA: the same.
    std::vector<Interface::SysMod::Command::ATARequest> ataSent;
    std::function<bool(Interface::SysMod::Command::ATARequest&)> ataAnswer =
        [](Interface::SysMod::Command::ATARequest&) { return true; };
    // CSMI: the 8-byte request records.
    std::vector<std::vector<std::uint8_t>> csmiSent;

    std::uint16_t maxLogicalDrives() override { return 64; }
    std::uint16_t maxPhysicalDrives() override { return 238; }
    bool send(BmicCommand& command) override {
        bmicSent.push_back(*command.request());
        return bmicAnswer(*command.request());
    }
    std::uint32_t replySize(std::uint8_t&) override { return 0; }
    void setReplySize(std::uint8_t&, std::uint32_t&) override {}

    bool send(ScsiCommand& command) override {
        scsiSent.push_back(*command.request());
        return scsiAnswer(*command.request());
    }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }

    bool send(ATACommand& command) override {
        ataSent.push_back(*command.request());
        return ataAnswer(*command.request());
    }

    bool send(std::uint8_t* request) override {
        csmiSent.emplace_back(request, request + 8);
        return false;  // refused: nothing may depend on it
    }
};

// A device of the class in a shared pointer, with its type and name.
template <class X>
Common::shared_ptr<X> make(const std::string& type, const std::string& name) {
    return Common::shared_ptr<X>(new X(type, name));
}

}  // namespace optest
