#pragma once
// The controller firmware a SEP operation needs on the array controller the
// SEP sits behind. Each table admits the controller by the first row whose
// model or family test holds and whose version is at least the row's
// minimum (versions compare in single precision; equal passes):
//
//   SES firmware flash                 SEP reset
//   KV R-120                   1.72    KV R-110/112/114/116/118          1.94
//   family VESHTAL             1.94    KV R-120                          1.72
//   family KIRROW              1.54    KV R-200/210/220/230/240/250      1.54
//   KV R-340                   2.49    KV R-340                          2.49
//   family OSKEL_ULVANE        1.54    family OSKEL_ULVANE               1.54
//   family TEMBRAI             0.02    family TEMBRAI                    0.02
//   family QUENDREL            0.01    family QUENDREL                   0.01
//   families PORVATH, GONTRA, OEM1 and NUVREL: any version (both tables)
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/filter.h"

namespace Core {
class Device;
}

namespace Operations {

// What the tables look at on a controller: its "ATTR_NAME_FIRMWARE_VERSION"
// read as the C library reads a number (0 without the attribute), its
// "ATTR_NAME_CONTROLLER_NAME" (read only when the version is there) and its
// "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY". A null controller has none of them.
struct ControllerFirmware {
    std::string name;
    std::string family;
    float version = 0.0f;
};
ControllerFirmware controllerFirmwareOf(const Core::Device* controller);

// The first array controller at or below the device (none for no device):
// the controller whose firmware the tables judge for a SEP's owner.
Common::shared_ptr<Core::Device> arrayControllerFrom(const Common::shared_ptr<Core::Device>& owner);

// The filter frame of the SEP operations: a device with no owning
// controller (or none at all) is "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
// otherwise judge gives the verdict, from the device and its owner.
class SepOwnerFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) final;

protected:
    virtual Core::FilterReturn judge(const Common::shared_ptr<Core::Device>& device,
                                     const Common::shared_ptr<Core::Device>& owner) = 0;
};

bool admitsSesFirmwareFlash(const ControllerFirmware& controller);
bool admitsSepReset(const ControllerFirmware& controller);

}  // namespace Operations
