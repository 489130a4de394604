/*
 * Identifies a drive by a checksum over its two addresses, computed once in the constructor and
 * then used for both comparison and identity text. Each address is split into fields and joined
 * again first, so spellings that split alike give the same key.
 */
#include "varn/schema/non_vorel_physical_drive.h"

#include <array>

#include "varn/common/text_helpers.h"
#include "varn/schema/key_crc.h"
#include "varn/sysmod/device_address.h"

namespace Schema {

namespace {

std::string normalised(const std::string& address) {
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    return Interface::SysMod::JoinDeviceAddress(fields);
}

}  // namespace

NonVorelPhysicalDrive::NonVorelPhysicalDrive(const std::string& address, const std::string& nvmeAddress)
    : ConcreteSCSIDevice(address),
      ConcreteATADevice(address),
      ConcreteCSMIDevice(address),
      ConcreteNVMEDevice(nvmeAddress),
      key_(KeyText(address, nvmeAddress)) {}

std::string NonVorelPhysicalDrive::KeyText(const std::string& address, const std::string& nvmeAddress) {
    std::string both = normalised(address) + normalised(nvmeAddress);
    // The CRC covers the unused tail as well, so the zero fill is part of the key: stray bytes
    // there would change it between runs.
    std::array<char, 1024> buffer{};
    Common::safeStrncpy(buffer.data(), buffer.size(), both.c_str(), buffer.size() - 1);
    return "NONXVPD:" + Common::toString<std::uint32_t>(keyCrc32(buffer.data(), buffer.size()));
}

bool NonVorelPhysicalDrive::IsSameDevice(Core::Device& other) {
    NonVorelPhysicalDrive* same = sameClass(other);
    return same != nullptr && same->key_ == key_;
}

std::string NonVorelPhysicalDrive::UniqueIdText() { return key_; }

void NonVorelPhysicalDrive::Update(Common::shared_ptr<Core::Device> newer) {
    clearAttributes();
    // A null or differently typed newer device fails the cast: the old source stays, though the
    // attributes are already gone.
    if (auto* same = dynamic_cast<NonVorelPhysicalDrive*>(newer.get())) serialSource_ = same->serialSource_;
}

}  // namespace Schema
