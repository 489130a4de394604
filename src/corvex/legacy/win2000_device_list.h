#pragma once
// The present Plug and Play devices of the machine, each with the driver
// installed for it.
#include <cstdint>
#include <vector>

#include "platform/machine.h"

// Device registry properties answered by W2KDEVINST.
constexpr std::uint32_t kDevicePropertyHardwareIds = 1;
constexpr std::uint32_t kDevicePropertyCompatibleIds = 2;
constexpr std::uint32_t kRegistryMultiString = 7;

// One present device. A record made by an enumeration carries the mark of
// its device set; copies keep the mark and the copied driver data.
class W2KDEVINST {
public:
    W2KDEVINST() = default;
    W2KDEVINST(const platform::PresentDevice& device, bool fromEnumeration);
    virtual ~W2KDEVINST() = default;

    bool HasDeviceSet() const { return m_fromEnumeration; }
    const platform::PresentDevice& GetDevice() const { return m_device; }
    // The installed driver; empty when it could not be read.
    const platform::InstalledDriverInfo& GetDriver() const { return m_driver; }
    bool HasDriver() const { return m_hasDriver; }

    // 1 when the record has a device set and the driver's install flags
    // share a bit with the mask.
    int HasDriverFlag(std::uint32_t mask) const;
    // The hardware or compatible ids as a list of zero-terminated texts
    // ended by an empty one; required is set to the bytes needed. 0 without
    // a device set, for other properties, or when size is too small.
    int GetDeviceRegistryProperty(std::uint32_t property, std::uint32_t* type, std::uint8_t* buffer,
                                  std::uint32_t size, std::uint32_t* required) const;

private:
    bool m_fromEnumeration = false;
    platform::PresentDevice m_device;
    bool m_hasDriver = false;
    platform::InstalledDriverInfo m_driver;
};

class CWin2000DeviceList {
public:
    CWin2000DeviceList() = default;
    virtual ~CWin2000DeviceList() { Clear(); }

    // Enumerates the present devices of all setup classes; 0 when the
    // device set could not be had.
    int EnumerateDevices();
    void Clear() { m_devices.clear(); }
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    const W2KDEVINST* GetDevice(int index) const;
    // The device's hardware ids (zero-terminated texts ended by an empty
    // one) into a buffer of size bytes; 0 when the index is out of range,
    // the ids cannot be read or need more room.
    int GetDeviceHardwareIds(int index, char16_t* buffer, std::uint32_t size) const;

private:
    std::vector<W2KDEVINST> m_devices;
};
