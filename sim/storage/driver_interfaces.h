#pragma once
// The interfaces a simulated storage driver offers on its adapter's node.
// Each decodes its request buffer from the byte layout as the driver would,
// hands the command to the addressed device (AdapterModel::devices()) and
// encodes the answer back into the caller's buffer.
#include <cstdint>
#include <functional>
#include <string>

#include "sim/storage/adapter_model.h"

namespace sim::storage {

// What a CSMI driver reports of itself and its controller.
struct CsmiIdentity {
    std::string driverName;            // "zjraid.sys": the driver file's name
    std::string driverDescription;
    std::uint16_t driverVersion[4] = {1, 0, 0, 0};
    std::string serialNumber;
    std::uint16_t slot = 0;
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t segment = 0;
    bool segmentValid = false;
    std::uint16_t firmware[4] = {};    // major, minor, build, release
    std::uint16_t optionRom[4] = {};
    std::uint32_t status = 1;          // 1 good, 2 failed, 3 offline, 4 powered off
    std::uint16_t failureCode = 0;
};

// "TVKCISS": the CISS pass-through (control code 2) to the device at the
// request's 8-byte LUN address.
void installCissInterface(AdapterModel& adapter);

// "CSMIALL" and the maker's "TVKCSMI": driver information, controller
// configuration (each signature its own form) and status.
void installCsmiInformation(AdapterModel& adapter, const CsmiIdentity& identity);

// "CSMISAS": SMP pass-through (23) to a device by SAS address, SSP
// pass-through (24) by SAS address or, for a PQI-style driver, by the LUN
// address, pause (37) and resume (38) of a device's background activity
// (PlacedDevice::backgroundActivityPaused).
void installCsmiSas(AdapterModel& adapter);

// "AACAPI": the adapter probe and property, the single-byte command, the
// FIB exchange (adapter information with the virtual SEP) and the SRB
// pass-through to bus, target and lun.
void installSisInterface(AdapterModel& adapter);

// IOCTL_SCSI_PASS_THROUGH_DIRECT to bus, target and lun, with the caller's
// data buffer by pointer.
void installScsiPassThrough(AdapterModel& adapter);

// The device a SCSI pass-through reaches, found from the request's bus,
// target and lun; it may rewrite them to the device's own (a disk's class
// driver fills in its disk's address). Null: no device there.
using PassThroughTarget = std::function<PlacedDevice*(ScsiAddress&)>;
// IOCTL_SCSI_PASS_THROUGH_DIRECT decoded as the driver does and handed to
// the device find() names; the returned record carries the address find()
// left. No device: error 1117.
bool answerScsiPassThroughDirect(IoControl& request, TargetDirectory& devices, const PassThroughTarget& find);

// IOCTL_ATA_PASS_THROUGH_DIRECT to the ATA device at path, target and lun,
// with the caller's data buffer by pointer; the registers come back in the
// record's task files.
void installAtaPassThrough(AdapterModel& adapter);
// The same decoding handed to the ATA device find() names (a disk's class
// driver: its own logical unit). No device: error 1117; a device without
// ATA commands: error 1.
bool answerAtaPassThroughDirect(IoControl& request, TargetDirectory& devices, const PassThroughTarget& find);

// "NvmeMini": the NVMe pass-through (control code E0002000h) to the
// adapter's NVMe controller (the first device behind it that answers NVMe).
void installNvmeMiniport(AdapterModel& adapter);

// IOCTL_STORAGE_QUERY_PROPERTY on the adapter: the miniport property exists
// (storage_query.cpp).
void installStorageQuery(AdapterModel& adapter);

}  // namespace sim::storage
