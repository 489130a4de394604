#include "corvex/legacy/win2000_device_list.h"

#include <cstring>

namespace {

std::vector<std::uint8_t> multiString(const std::vector<std::u16string>& texts) {
    std::vector<std::uint8_t> out;
    auto push = [&out](char16_t c) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    };
    for (const auto& t : texts) {
        for (char16_t c : t) push(c);
        push(0);
    }
    push(0);
    return out;
}

}  // namespace

W2KDEVINST::W2KDEVINST(const platform::PresentDevice& device, bool fromEnumeration)
    : m_fromEnumeration(fromEnumeration), m_device(device) {
    if (device.driver) {
        m_hasDriver = true;
        m_driver = *device.driver;
    }
}

int W2KDEVINST::HasDriverFlag(std::uint32_t mask) const {
    return (m_fromEnumeration && (m_driver.installFlags & mask)) ? 1 : 0;
}

int W2KDEVINST::GetDeviceRegistryProperty(std::uint32_t property, std::uint32_t* type, std::uint8_t* buffer,
                                          std::uint32_t size, std::uint32_t* required) const {
    if (!m_fromEnumeration) return 0;
    const std::vector<std::u16string>* ids = nullptr;
    if (property == kDevicePropertyHardwareIds) ids = &m_device.hardwareIds;
    else if (property == kDevicePropertyCompatibleIds) ids = &m_device.compatibleIds;
    if (!ids || ids->empty()) return 0;
    std::vector<std::uint8_t> data = multiString(*ids);
    if (required) *required = static_cast<std::uint32_t>(data.size());
    if (type) *type = kRegistryMultiString;
    if (!buffer || data.size() > size) return 0;
    std::memcpy(buffer, data.data(), data.size());
    return 1;
}

int CWin2000DeviceList::EnumerateDevices() {
    auto devices = platform::machine().presentDevices();
    if (!devices) return 0;
    for (const auto& d : *devices) m_devices.emplace_back(d, true);
    return 1;
}

const W2KDEVINST* CWin2000DeviceList::GetDevice(int index) const {
    if (index < 0 || index >= GetDeviceCount()) return nullptr;
    return &m_devices[static_cast<std::size_t>(index)];
}

int CWin2000DeviceList::GetDeviceHardwareIds(int index, char16_t* buffer, std::uint32_t size) const {
    const W2KDEVINST* device = GetDevice(index);
    if (!device || !buffer) return 0;
    return device->GetDeviceRegistryProperty(kDevicePropertyHardwareIds, nullptr,
                                             reinterpret_cast<std::uint8_t*>(buffer), size, nullptr);
}
