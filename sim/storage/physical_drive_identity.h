#pragma once
// What a drive behind a simulated RAID controller tells about itself in
// IDENTIFY PHYSICAL DRIVE (BMIC 15h): its identity texts, world-wide and
// unique identifiers, support code, condition and unsupported reasons.
// The members of a "physicalDrives" entry that fill it are in sim/README.md.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct PhysicalDriveIdentity {
    std::string vendor = "KAVEL";        // 8 characters at 12, blank padded
    std::string product = "SIM-DISK";    // 32 characters at 20, blank padded
    std::string longProduct;             // 48 characters at 2560; empty: vendor and product
    std::string serialNumber;            // 40 characters at 52; empty: "SIMD" and the drive number
    // Another drive put in the same bay ("serialAfter"): once the drive has
    // answered serialAfterReads identifies, they report this serial number.
    std::string serialAfter;
    std::uint32_t serialAfterReads = 0;
    std::string firmwareRevision = "K100";  // 8 characters at 92
    std::vector<std::uint8_t> wwid;      // 8 bytes at 142; empty: derived from the drive number
    std::vector<std::uint8_t> uniqueId;  // 16 bytes at 2015; empty: the WWID, then 8 zero bytes
    bool stamped = false;                // byte 101
    std::uint8_t conditionFlags = 0;     // byte 104
    std::uint8_t ncq = 0;                // byte 107: bit 6 capable, bit 7 enabled
    std::uint16_t phyCount = 0;          // 194 (a PHY section of its own sets it)
    std::uint8_t supportCode = 0;        // 1221
    bool smartTrip = false;              // 1222 bits 9 and 10
    bool unsupportedConfigMember = false;  // 1222 bit 6
    std::uint16_t unsupportedReasons = 0;  // 2558
    std::vector<std::uint8_t> connectors;  // 1947 to 1950: connection numbers, FFh unused

    // Solid-state wear the controller keeps ("gasGauge"): 1222 bit 10 valid,
    // 1858 power-on hours, 1860 endurance used in hundredths of a percent
    // (bit 15: log full), 1222 bit 9 SMART trip.
    bool gasGauge = false;
    std::uint16_t gasGaugeHours = 0;
    std::uint16_t enduranceHundredths = 0;
    bool wearLogFull = false;
    // Drive and carrier authentication (1862 to 1865).
    std::uint8_t driveAuthentication = 0;
    std::uint8_t carrierAuthentication = 0;
    std::uint8_t carrierApplicationVersion = 0;
    std::uint8_t carrierBootloaderVersion = 0;
    // Encryption: 1932 bit 1 encrypted, 1867 key flags, 1868 key name (64),
    // 1938 data-key flags.
    bool encrypted = false;
    std::uint8_t keyFlags = 0;
    std::string keyName;
    std::uint8_t dataKeyFlags = 0;
    // WRITE BUFFER modes "D", "E", "7", "5": 1932 bits 2 to 5.
    std::uint32_t writeBufferModeBits = 0;
    bool rpiCapable = false;               // 1222 bit 14
    std::uint32_t sedFlags = 0;            // ORed into 2554
    std::string foreignKeyId;              // E8h sub-codes 3 (text) and 7 (bytes)
    std::string resetForeignKeyId;
    // OEM data (84h, identify byte 2608 = 1 when given).
    std::string oemSku;
    std::string oemPartNumber;
    // MNP statistics (A0h): minutes of service, predictive failures, sectors
    // read; every other counter 0.
    std::uint32_t mnpServiceMinutes = 0;
    std::uint32_t mnpPredictiveFailures = 0;
    std::uint64_t mnpSectorsRead = 0;
    // NVMe logs (AAh): the SMART / health log and the vendor log; 1932 bits
    // 18 and 19 tell they are there.
    bool healthLog = false;
    bool vendorLog = false;
    std::uint8_t criticalWarning = 0;
    std::uint16_t compositeTemperature = 0;   // kelvin
    std::uint8_t availableSpare = 100;
    std::uint8_t percentageUsed = 0;
    std::uint64_t dataUnitsRead = 0;
    std::uint64_t powerOnHours = 0;
    std::uint64_t physicalMediaUnitsWritten = 0;
    std::uint16_t vendorLogVersion = 0;
    // Location ("location"): connector name (2 characters) at 112, box at
    // 114, bay at 115 (FFh unknown), long box connector name (8) at 2543.
    std::string port;
    std::uint8_t box = 0;
    std::uint8_t bay = 0;
    std::string longBoxConnector;
    std::uint8_t portMode = 0;             // 1946: 0 RAID, 1 HBA, 2 mixed
    // Paths ("paths", up to 8): 1736 present bits, 1737 failed bits, 1738
    // the active path, connector names (2) at 1739 + 2i, boxes at 1755 + i,
    // long connector names (8) at 1951 + 8i.
    struct Path {
        std::string connector;
        std::string longName;
        std::uint8_t box = 0;
        bool failed = false;
    };
    std::vector<Path> paths;
    std::uint8_t activePath = 0;
    // Sanitize ("sanitize"): flags at 1866, estimated times (16-bit) at
    // 1940 (overwrite), 1942 (block erase), 1944 (crypto scramble), lock
    // bits at 2552.
    std::uint8_t sanitizeFlags = 0;
    std::uint16_t overwriteTime = 0;
    std::uint16_t blockEraseTime = 0;
    std::uint16_t cryptoScrambleTime = 0;
    std::uint8_t sanitizeLock = 0;
    // Temperatures in degrees Celsius at 1792, 1793, 1794 ("temperatures").
    std::uint8_t currentTemperature = 0;
    std::uint8_t temperatureThreshold = 0;
    std::uint8_t maximumTemperature = 0;
    // The drive's entry of SENSE DRIVE ERASE PROGRESS (E5h, "eraseProgress"):
    // bits 0-2 status, 3-4 sanitize method, 5-7 pattern, 8-14 percent.
    std::uint16_t eraseProgress = 0;
};

// Reads the identity members of one "physicalDrives" entry.
void readPhysicalDriveIdentity(ScenarioObject& entry, PhysicalDriveIdentity& identity);
// The drive's replies beyond the identify: READ NVME LOG PAGES (AAh, 1024
// bytes), SENSE MNP STATISTICS (A0h, 512), GET EXTENDED DRIVE DATA (84h, 26)
// and the managed-SED key identifiers (E8h sub-code 3, 64 bytes; sub-code 7,
// 640).
std::vector<std::uint8_t> encodeNvmeLogPages(const PhysicalDriveIdentity& identity);
std::vector<std::uint8_t> encodeMnpStatistics(const PhysicalDriveIdentity& identity);
std::vector<std::uint8_t> encodeExtendedDriveData(const PhysicalDriveIdentity& identity);
std::vector<std::uint8_t> encodeForeignKeyIdentifier(const PhysicalDriveIdentity& identity, bool extended);
// SENSE DRIVE ERASE PROGRESS (E5h): a 32-byte header (physical-drive table
// offset at 0, logical-drive table offset at 4, physical-drive entries at
// 8, logical-drive entries at 10, header length at 16) and one 16-bit entry
// per drive number below maxPhysicalDrives; at least 1024 bytes.
std::vector<std::uint8_t> encodeEraseProgress(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries,
                                              std::uint16_t maxPhysicalDrives);
// Writes the identity of drive number into a 3072-byte identify reply.
void putPhysicalDriveIdentity(std::vector<std::uint8_t>& reply, const PhysicalDriveIdentity& identity,
                              std::uint16_t number);

}  // namespace sim::storage
