#pragma once
// The installer's filters over the flash candidates at Install: the vendor
// filter (other makers' devices need /force), the downgrade filter (newer
// firmware needs /force or /downgrade) and the rewrite filter (the same
// firmware needs /force or /rewrite).
#include <string>

#include "corvex/hal/filter_interface.h"
#include "corvex/installer/installer.h"
#include "corvex/runtime/version_base.h"
#include "corvex/xml/component_xml_handler.h"

namespace Corvex {

class Installer::DeviceFilter : public FilterInterface {};

class Installer::DeviceVendorFilter : public Installer::DeviceFilter {
public:
    std::string toString() const override;
    // Refuses the devices that are not the maker's.
    bool isFiltered(hal::DeviceBase* device) override;
    // The one-argument test; the flag is left as it is.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
};

class Installer::DeviceFirmwareFilter : public Installer::DeviceFilter {
public:
    // The component document is not owned; directory is where the firmware
    // files lie.
    DeviceFirmwareFilter(ComponentXmlHandler* componentXml, const std::string& directory);

    // Compares the maker's devices' firmware with the package's; other
    // makers' devices pass.
    bool isFiltered(hal::DeviceBase* device) override;
    // Judges every device as the maker's: for a device whose vendor could
    // not be read, what the version rules make of it if it is the maker's.
    void judgeAsMakers(bool asMakers) { asMakers_ = asMakers; }
    // The one-argument test; the flag is left as it is.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override;
    // Whether the subclass refuses a device at deviceVersion against the
    // package's packageVersion.
    virtual bool isRefusedVersion(const VersionBase& deviceVersion, const VersionBase& packageVersion) const = 0;

protected:
    // The firmware version the package carries for the device.
    std::string getImageVersion(hal::DeviceBase* device) const;

    ComponentXmlHandler* componentXml_;
    std::string directory_;
    bool asMakers_ = false;
};

class Installer::DowngradeFilter : public Installer::DeviceFirmwareFilter {
public:
    using DeviceFirmwareFilter::DeviceFirmwareFilter;
    std::string toString() const override;
    // Refuses a device newer than the package.
    bool isRefusedVersion(const VersionBase& deviceVersion, const VersionBase& packageVersion) const override;
};

class Installer::RewriteFilter : public Installer::DeviceFirmwareFilter {
public:
    using DeviceFirmwareFilter::DeviceFirmwareFilter;
    std::string toString() const override;
    // Refuses a device at the package's version.
    bool isRefusedVersion(const VersionBase& deviceVersion, const VersionBase& packageVersion) const override;
};

}  // namespace Corvex
