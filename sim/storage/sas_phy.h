#pragma once
// A SAS phy as its owner (an expander, or a host bus adapter) reports it:
// what is attached at the far end of the link. The same description feeds
// the SMP DISCOVER response of an expander and the CSMI phy table of an
// adapter, whose protocol bits sit at the same positions.
#include <cstdint>
#include <vector>

#include "sim/storage/target_directory.h"

namespace sim::storage {

// SAS attached device types (DISCOVER byte 12 bits 6 to 4; the CSMI phy
// table holds them shifted left by four).
enum class SasDeviceType : std::uint8_t { None = 0, EndDevice = 1, EdgeExpander = 2, FanoutExpander = 3 };

// Protocol bits: attached initiator (DISCOVER byte 14) and target (byte 15)
// port protocols; the CSMI phy table's protocol bytes use the same.
enum : std::uint8_t {
    kSasSata = 0x01,  // target: SATA device; initiator: SATA host
    kSasSmp = 0x02,
    kSasStp = 0x04,
    kSasSsp = 0x08,
};

// Routing attributes of an expander phy (DISCOVER byte 44).
enum class SasRouting : std::uint8_t { Direct = 0, Subtractive = 1, Table = 2 };

// Negotiated link rates (SAS codes, also CSMI's).
enum : std::uint8_t {
    kSasRateUnknown = 0x00,
    kSasRate1_5G = 0x08,
    kSasRate3G = 0x09,
    kSasRate6G = 0x0A,
    kSasRate12G = 0x0B,
};

struct SasPhy {
    SasDeviceType attachedType = SasDeviceType::None;
    std::uint8_t attachedInitiators = 0;
    std::uint8_t attachedTargets = 0;
    SasAddress attachedAddress{};
    std::uint8_t attachedPhy = 0;           // the phy identifier at the far end
    std::uint8_t linkRate = kSasRateUnknown;
    bool virtualPhy = false;                // an expander's phy to a device inside it
    SasRouting routing = SasRouting::Direct;
};

// A host bus adapter's own phys (empty on other adapters): one SAS address
// for all of them, and what each is attached to.
struct HbaSasPhys {
    SasAddress sasAddress{};
    std::vector<SasPhy> phys;
};

}  // namespace sim::storage
