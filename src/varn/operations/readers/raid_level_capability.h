#pragma once
// The capability answer of the controller information operation: for a
// controller in RAID mode, the RAID levels it offers for a new logical drive
// and, per level, the stripe sizes allowed and the default one.
//
//   root
//     class "ATTR_NAME_RAID" (string, single, none, closed)
//       instance per offered level: 0, 1, [1ADM], 10, [10ADM], [5], [6], [50], [60]
//         class "ATTR_NAME_STRIPE_SIZE"     instances: sizes in 512-byte blocks
//         class "ATTR_NAME_STRIPE_SIZE_KB"  instances: the same sizes in KB
//
// Sizes run from the level's minimum, doubling, up to its maximum; the
// instance whose decimal text is the level's default is flagged default.
// The tree is rebuilt from the controller's attributes and RAID capability
// flags at every request; no command is sent.
//
// Stripe profiles (first match wins; defaults in blocks):
//
//   row  condition                                      mirror 5    6    50  60  mirror cap  parity max (no maxima)
//   1    name ORVENNA                                   256    128  32   32  32  512         512
//   2    family SKALDOR, LODRIX                         512    128  128  32  32  512         512
//   3    family KIRROW                                  512    512  512  512 512 512         512
//   4    family TEMBRAI, QUENDREL, PORVATH, GONTRA,
//        OEM1, NUVREL                                   512    512  512  512 512 2048        512
//   5    family VESHTAL, OSKEL_ULVANE, YORVITH, or a
//        name in ParityDefault128ControllerNames        256    128  32   32  32  512         512
//   6    anything else                                  256    32   32   32  32  512         128
#include <array>
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"

namespace Operations {

// Controller models whose RAID 5 default is 128 blocks like the row-5 families.
inline constexpr std::array<const char*, 1> ParityDefault128ControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K004",
};

// The operation's answer: the tree below for an array controller in RAID
// mode whose owning controller is an array controller; the empty root for
// any other device.
Common::shared_ptr<Core::Capability> raidLevelCapability(Common::shared_ptr<Core::Device> device);

// The tree for the first array controller at or below the device's owning
// controller (the empty root when there is none).
Common::shared_ptr<Core::Capability> buildRaidLevelCapability(Common::shared_ptr<Core::Device> device);

// Adds one level to the RAID class: its instance and its two stripe-size
// classes. A minimum of 0 counts as 16 blocks (doubling from 0 never ends).
void addRaidLevelCapability(Core::Capability& raidClass, const std::string& level, std::uint16_t minimum,
                            std::uint16_t maximum, const std::string& defaultSize);

}  // namespace Operations
