#pragma once
// Simulated servers of array controllers with many drives, for the
// benchmarks: C controllers with K drives each (numbers 0 to K - 1) in
// backplanes of 32 bays, each backplane with its SEP, which takes the
// number after the drives. A drive may carry a fault on every SCSI command
// it is sent (a scenario "faults" entry, JSON).
#include <algorithm>
#include <cstdio>
#include <string>

namespace benchserver {

constexpr int kBaysPerBox = 32;

inline std::string hex(unsigned long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, value);
    return text;
}

// The LUN address of a drive number behind an array controller.
inline std::string lunOf(int number) {
    const int n = number + 256;
    return "000000000000" + hex(n & 0xFF, 2) + hex(((n >> 8) | 0x40) & 0xFF, 2);
}

// One array controller with its drives (numbers 0 to K - 1) and a
// backplane per 32 bays, whose SEP takes the number after the drives; each
// drive answers every SCSI command with driveFault when it is not empty.
inline std::string controller(int c, int drives, const std::string& driveFault = std::string()) {
    const int boxes = (drives + kBaysPerBox - 1) / kBaysPerBox;
    std::string physical, boxList, devices;
    for (int d = 0; d < drives; ++d) {
        const std::string serial = "ZT" + hex(c, 2) + hex(d, 6);
        const std::string wwid = "5000B5A0" + hex(c, 2) + hex(2 * d, 6);
        physical += std::string(d ? ", " : "") +
                    R"({"number": )" + std::to_string(d) +
                    R"(, "interface": "sas", "media": "ssd", "vendor": "ZJ", "product": "ZT1200SAS", "serialNumber": ")" +
                    serial + R"(", "location": {"port": "1I", "box": )" + std::to_string(d / kBaysPerBox + 1) +
                    R"(, "bay": )" + std::to_string(d % kBaysPerBox + 1) +
                    R"(}, "firmwareRevision": "5.00", "wwid": ")" + wwid + R"("})";
        devices += R"(, {"kind": "sasDrive", "name": "bay)" + std::to_string(d) + R"(", )" +
                   (driveFault.empty() ? std::string() : R"("faults": [)" + driveFault + "], ") + R"("lunAddress": ")" + lunOf(d) +
                   R"(", "vendor": "ZJ", "product": "ZT1200SAS", "revision": "5.00", "serial": ")" + serial +
                   R"(", "logicalUnitName": ")" + wwid + R"(", "sasAddress": "5000B5A0)" + hex(c, 2) +
                   hex(2 * d + 1, 6) + R"("})";
    }
    std::string sepLuns;
    for (int b = 0; b < boxes; ++b) {
        const int sep = drives + b;
        std::string bays;
        for (int d = b * kBaysPerBox; d < (b + 1) * kBaysPerBox && d < drives; ++d)
            bays += (bays.empty() ? "" : ", ") + std::to_string(d);
        boxList += std::string(b ? ", " : "") + R"({"boxIndex": )" + std::to_string(b) +
                   R"(, "vendor": "ZENTARO", "product": "ZT BACKPLANE 12X", "revision": "5.00", "bays": 32, "drives": [)" +
                   bays + R"(], "seps": [)" + std::to_string(sep) + "]}";
        sepLuns += R"(, {"type": "sep", "number": )" + std::to_string(sep) + "}";
        devices += R"(, {"kind": "enclosure", "name": "sep)" + std::to_string(b) + R"(", "lunAddress": ")" + lunOf(sep) +
                   R"(", "product": "ZT BACKPLANE 12X", "revision": "5.00", "serial": "ZTE)" + hex(c, 2) + hex(b, 5) +
                   R"(", "logicalUnitName": "5000B5A0)" + hex(c, 2) + "E" + hex(2 * b, 5) +
                   R"(", "sasAddress": "5000B5A0)" + hex(c, 2) + "E" + hex(2 * b + 1, 5) + R"("})";
    }
    const std::string path = "4&1a2b3c4d&0&00" + std::to_string(c) + "0";
    return R"({"name": "ciss)" + std::to_string(c) + R"(", "kind": "cissController",
   "interfacePath": "\\\\?\\pci#ven_1d5a&dev_0a10&subsys_00101d5a&rev_01#)" + path +
           R"(#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
   "instanceId": "PCI\\VEN_1D5A&DEV_0A10&SUBSYS_00101D5A&REV_01\\)" + path + R"(",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010", "revision": 1},
   "service": "ZJCISSS3", "driverVersion": "106.280.0.1024", "slot": )" + std::to_string(c + 1) + R"(,
   "location": "PCI bus )" + std::to_string(c + 2) + R"(, device 0, function 0", "description": "Kavel Array R4210 controller",
   "csmi": {"driverName": "ZJCISSS3.sys", "serialNumber": "ZR4210A)" + hex(c, 4) + R"(", "firmware": "4.11.0.0"},
   "devices": [{"kind": "raidController", "name": "ra)" + std::to_string(c) + R"(", "maxPhysicalDrives": )" +
           std::to_string(std::max(128, drives + boxes)) + R"(,
     "physicalDrives": [)" + physical + R"(],
     "physicalLuns": [{"type": "sas", "number": 0, "count": )" + std::to_string(drives) + "}" + sepLuns + R"(],
     "enclosureBoxes": [)" + boxList + "]}" + devices + "]}";
}

inline std::string server(int controllers, int drivesPerController, const std::string& driveFault = std::string()) {
    std::string adapters;
    for (int c = 0; c < controllers; ++c)
        adapters += (c ? ",\n  " : "") + controller(c, drivesPerController, driveFault);
    return R"({"description": "Array controllers with drives in backplanes",
 "services": [{"name": "ZJCISSS3", "displayName": "Kavel Array controller driver", "type": "kernel", "start": 0,
               "binaryPath": "\\SystemRoot\\System32\\drivers\\ZJCISSS3.sys"}],
 "adapters": [
  )" + adapters + "]}";
}

}  // namespace benchserver
