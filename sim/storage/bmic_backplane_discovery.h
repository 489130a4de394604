#pragma once
// How the controller finds the drive bays behind each of its connectors
// (sim/README.md, "Backplane discovery protocol"): the protocol in use, the
// one for the next reboot and the default, the backplane management it
// found and the link width, per connector 0 to 15. The host reads them with
// SENSE BP DISCOVERY PROTOCOL GET_CURRENT (BMIC 83h, sub-code 0 current, 1
// next reboot, 3 default; 98 bytes):
//
//   2 + 6c   protocol code of connector c
//   3 + 6c   found connector protocol (sub-code 0 only)
//   4 + 6c   link width (PHYs per target)
//
// and the protocols each connector supports (byte 4 + c) and the link widths
// supported (byte 22) from feature page 14/7 of SENSE FEATURE PAGES (61h),
// when the controller reports that page.
#include <cstdint>
#include <map>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct BackplaneConnector {
    std::uint8_t protocol = 0;
    std::uint8_t found = 0;
    std::uint8_t width = 0;
    std::uint8_t nextReboot = 0;
    std::uint8_t nextRebootWidth = 0;
    std::uint8_t defaultProtocol = 0;
    std::uint8_t supported = 0;  // page 14/7 byte 4 + c
};

struct BackplaneDiscovery {
    bool present = false;  // without it 83h is refused
    std::map<std::uint8_t, BackplaneConnector> connectors;
    std::uint8_t linkWidths = 0;  // page 14/7 byte 22
};

// "backplaneDiscovery": {"linkWidths", "connectors": [{"connector", "protocol",
// "found", "width", "nextReboot", "nextRebootWidth", "default", "supported"}]}.
BackplaneDiscovery readBackplaneDiscovery(ScenarioObject& controllerEntry);

}  // namespace sim::storage
