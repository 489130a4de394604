#pragma once
// The device address: the one text record by which the storage I/O layer
// names a device (adapter, operating-system disk, or a device behind a
// controller). Exactly 28 fields joined by "\r\n", none before field 0 or
// after field 27; a field may be empty.
//
// Fields: 0 PCI identity, 1 PCI subsystem identity, 3 base identifier,
// 4 node path, 5 slot, 6 serial number, 7 firmware version, 8 option ROM
// version, 9 adapter status, 11 driver, 12 driver file, 13 driver version,
// 14 Ruvalo driver support, 15 PCI location, 16 disk device path,
// 17 description, 18 device identifier, 19 device number, 20 protocol,
// 21 protocol address, 22 disk bus, 23 device kind, 24 parent protocol
// address, 25 product, 26 unknown marker, 27 IDE channel; 10 what of an
// adapter's own identity could not be read, even when read again (empty when
// it was read); 2 stays empty.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/text_helpers.h"

namespace Interface::SysMod {

inline constexpr std::size_t kDeviceAddressFields = 28;
using DeviceAddressFields = std::array<std::string, kDeviceAddressFields>;

// Field numbers.
enum DeviceAddressField : std::size_t {
    FieldPciId = 0,
    FieldPciSubsystemId = 1,
    FieldBaseId = 3,
    FieldNodePath = 4,
    FieldSlot = 5,
    FieldSerialNumber = 6,
    FieldFirmwareVersion = 7,
    FieldOptionRomVersion = 8,
    FieldAdapterStatus = 9,
    FieldUnreadIdentity = 10,
    FieldDriver = 11,
    FieldDriverFile = 12,
    FieldDriverVersion = 13,
    FieldRuvaloSupport = 14,
    FieldPciLocation = 15,
    FieldDiskDevicePath = 16,
    FieldDescription = 17,
    FieldDeviceIdentifier = 18,
    FieldDeviceNumber = 19,
    FieldProtocol = 20,
    FieldProtocolAddress = 21,
    FieldDiskBus = 22,
    FieldDeviceKind = 23,
    FieldParentProtocolAddress = 24,
    FieldProduct = 25,
    FieldUnknownMarker = 26,
    FieldIdeChannel = 27,
};

// Protocol codes (field 20).
enum Protocol : std::uint16_t {
    ProtocolCiss = 0,
    ProtocolCissPqi = 1,
    ProtocolSis = 2,
    ProtocolCsmi = 3,
    ProtocolCsmiPqi = 4,
    ProtocolScsi = 5,
    ProtocolEsxZjsa = 7,
    ProtocolEsxPqi = 8,
    ProtocolNone = 9,  // reported only by number; no pass-through
};

// Device kind codes (GetDeviceKind).
enum DeviceKindCode : std::uint8_t {
    KindPhysicalDrive = 0,
    KindTapeDrive = 1,
    KindExpander = 5,
    KindSep = 6,
    KindOther = 8,
};

// The 28 fields joined. Control characters inside a field (carriage returns
// and line feeds among them) are written as blanks
// (Common::blankControlCharacters), so that no field text can move the
// fields after it.
std::string JoinDeviceAddress(const DeviceAddressFields& fields);
// Empties all fields, then fills them from the pieces between separators in
// order. Pieces beyond the 28th are dropped.
void SplitDeviceAddress(const std::string& address, DeviceAddressFields& fields);

std::string GetBaseId(const std::string& address);
// Field 19 as an unsigned 16-bit number (Common::toUInt16).
std::uint16_t GetDeviceNumber(const std::string& address);
// Kind code of field 23: PHYSICAL_DRIVE 0, TAPE_DRIVE 1, EXPANDER 5, SEP 6, else 8.
std::uint8_t GetDeviceKind(const std::string& address);
// For a "CISS:" field 21: LUN byte 2 for logical devices, else byte 3 AND 3Fh; 0 otherwise.
std::uint8_t GetCISSDeviceNumber(const std::string& address);
// The phy number of a "CSMI:<phy>:<SAS address>" field 21 (24 for the parent); 0 otherwise.
std::uint8_t GetCSMIPhyIdentifier(const std::string& address);
std::uint8_t GetParentCSMIPhyIdentifier(const std::string& address);
// What follows the second colon of a "CSMI:" field 24; empty otherwise.
std::string GetParentCSMISASAddress(const std::string& address);
// The value of field 21: after the second colon for "CSMI:", after "CISS:"
// for "CISS:", else empty.
std::string GetProtocolAddressValue(const std::string& address);
// GetProtocolAddressValue as bytes into the caller's 8 bytes; bytes without
// digits keep what the caller put there.
void GetProtocolAddressBytes(const std::string& address, std::uint8_t bytes[8]);
// Equal fields 3 and 21.
bool IsSameDevice(const std::string& first, const std::string& second);
// Whether any sub-key of HKLM\HARDWARE\ACPI\DSDT\ZJ begins "CELL" (any case).
bool IsCellPlatform();

// Pairs of hexadecimal digits from the start of the text, one byte each, for
// at most min(length / 2, size) bytes; an odd last digit is ignored and the
// bytes beyond are not written. Answers the number of bytes written.
std::size_t hexTextToBytes(const std::string& text, std::uint8_t* bytes, std::size_t size);

// The protocol's name in the routing log ("CISS", "CISS_PQI", "SIS", "CSMI",
// "CSMI_PQI", "SCSI", "ESXnZJSA", "ESXnPQI", else "Unknown").
const char* ProtocolName(std::uint16_t protocol);

namespace Command {

// Field 23 is "EXPANDER" and the protocol is 1, 2, 4 or 8.
bool IsExpander(const std::string& address);

}  // namespace Command

}  // namespace Interface::SysMod
