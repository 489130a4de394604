/*
 * Decides which devices an update leaves out: those of another maker, those with newer firmware
 * than the package image, and those already at its version. The two version rules share one path:
 * the base filter reads the device's and the image's version texts, parses both by device kind,
 * and hands them to the derived class's isRefusedVersion. True means refused throughout.
 */
#include "corvex/installer/installer_device_filters.h"

#include <memory>

#include "corvex/devices/flash_device_base.h"

namespace Corvex {

std::string Installer::DeviceVendorFilter::toString() const {
    return "Non-ZJ devices require /force on command-line";
}

bool Installer::DeviceVendorFilter::isFiltered(hal::DeviceBase* device) { return !isMakerDevice(device); }

// Leaves recursive as the caller set it; the verdict concerns this device alone.
bool Installer::DeviceVendorFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    (void)recursive;
    return isFiltered(device);
}

Installer::DeviceFirmwareFilter::DeviceFirmwareFilter(ComponentXmlHandler* componentXml, const std::string& directory)
    : componentXml_(componentXml), directory_(directory) {}

std::string Installer::DeviceFirmwareFilter::getImageVersion(hal::DeviceBase* device) const {
    return componentXml_->getImageVersion(device, directory_);
}

bool Installer::DeviceFirmwareFilter::isFiltered(hal::DeviceBase* device) {
    // Another maker's device passes here uncompared unless asMakers_ is set; refusing it is
    // DeviceVendorFilter's part.
    if (!asMakers_ && !isMakerDevice(device)) return false;
    const std::string packageText = getImageVersion(device);
    const std::string deviceText = device->getFirmwareVersion();
    std::unique_ptr<VersionBase> deviceVersion;
    std::unique_ptr<VersionBase> packageVersion;
    // Both texts must be parsed as the same type, since they are compared with each other. With
    // asMakers_ set, another maker's disk is read as a ZJDriveVersion too.
    if (dynamic_cast<hal::FlashDevice::Disk*>(device)) {
        deviceVersion = std::make_unique<ZJDriveVersion>(deviceText);
        packageVersion = std::make_unique<ZJDriveVersion>(packageText);
    } else {
        deviceVersion = std::make_unique<SimpleVersion>(deviceText);
        packageVersion = std::make_unique<SimpleVersion>(packageText);
    }
    return isRefusedVersion(*deviceVersion, *packageVersion);
}

bool Installer::DeviceFirmwareFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    (void)recursive;
    return isFiltered(device);
}

std::string Installer::DowngradeFilter::toString() const {
    return "Device(s) have newer firmware versions and can only be updated with /force or /downgrade";
}

bool Installer::DowngradeFilter::isRefusedVersion(const VersionBase& deviceVersion,
                                                  const VersionBase& packageVersion) const {
    // Strictly above: a compare result of 0 passes here and is refused by RewriteFilter instead.
    return deviceVersion.compare(packageVersion) > 0;
}

std::string Installer::RewriteFilter::toString() const {
    return "Device(s) are up-to-date and can only be updated with /force or /rewrite";
}

bool Installer::RewriteFilter::isRefusedVersion(const VersionBase& deviceVersion,
                                                const VersionBase& packageVersion) const {
    return deviceVersion.compare(packageVersion) == 0;
}

}  // namespace Corvex
