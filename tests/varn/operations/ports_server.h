#pragma once
// A simulated array controller with two internal ports (2I in HBA mode with a
// pending RAID mode and a rate limit, 1I the boot connector with a long name)
// and one external port with a managed cable, shared by the port discovery and
// port information tests.

namespace simtest {

inline constexpr const char* kTwoInternalOneExternalPorts = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "board": {"subsystem": {
       "internalPorts": [
         {"name": "2I", "phyMap": 240, "sasAddress": "50014380AB12CD04", "mode": "hba", "pendingMode": "raid",
          "supports": ["raid", "hba", "mixed"], "rateLimit": 11},
         {"name": "1I", "longName": "CN0", "phyMap": 15, "sasAddress": "50014380AB12CD00", "boot": true,
          "supports": ["raid"]}],
       "externalPorts": [
         {"phyMap": 3840, "sasAddress": "50014380AB12CD08", "mode": "mixed", "supports": ["raid", "mixed"],
          "cable": {"linkFaults": true, "partNumber": "QV-2210", "revision": "A3", "serialNumber": "KC0419",
                    "length": 200}}]}}}]}]})";

}  // namespace simtest
