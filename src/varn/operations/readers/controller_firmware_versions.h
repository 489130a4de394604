#pragma once
// The controller's firmware versions from its IDENTIFY CONTROLLER reply, and
// the three tests that tell whether the reply's extended parts may be read
// and whether the controller answers SENSE FEATURE PAGES.
//
// Reply fields (little-endian): 5 running and 9 pending firmware revision
// (four characters each, taken up to the first NUL, so that a controller
// that reports none gives no version); 184 controller flags, bit 20 the
// extended fields present; 240 the number of valid reply bytes; 268
// extended flags, bit 31 feature pages answered; 286 second extended flags,
// bit 29 the long running version at 325 (32 characters) valid; 455 the long
// pending version (32 characters), used when more than 455 bytes are valid.
// Every read stays inside the reply: a field beyond its end reads as zero
// bytes.
#include <cstdint>
#include <span>
#include <string>

namespace Core {
class Device;
}

namespace Operations {

using IdentifyReply = std::span<const std::uint8_t>;

// Bit 20 of the flags at 184 is set and the valid length at 240 is above 268.
bool hasExtendedControllerFlags(IdentifyReply reply);
// Bit 20 of the flags at 184 is set and the valid length at 240 is above 286.
bool hasSecondExtendedControllerFlags(IdentifyReply reply);
// hasExtendedControllerFlags and bit 31 of the extended flags at 268.
bool supportsSenseFeaturePages(IdentifyReply reply);

// Whether the reply (the bytes of it that arrived) holds every firmware
// version field it announces: its valid length (240-243) and what lies
// before, the second extended flags when the valid length reaches them, the
// long running version when those flags make it valid, and the long pending
// version when the valid length reaches it. A version field the reply's end
// cuts is no version.
bool holdsFirmwareVersions(IdentifyReply reply);

// A reply that does not hold its firmware versions (holdsFirmwareVersions)
// publishes nothing and changes nothing. Otherwise:
// publishes "ATTR_NAME_FIRMWARE_VERSION" (the running version; an empty text
// is not published and leaves the earlier value) and, when the trimmed
// pending version is not empty, "ATTR_NAME_FIRMWARE_VERSION_PENDING"
// (removed first in any case). The running version is the four characters
// at 5, or the trimmed long form at 325 when bit 29 of the field at 286 is
// set; for a controller of the Oskel Ulvane family a trimmed four-character
// version c1 c2 c3 c4 reads c1 (left out when "0") c2 "." c3 c4. The
// pending version is the four characters at 9, or the long form at 455
// when more than 455 bytes are valid.
void publishFirmwareVersions(Core::Device& controller, const std::string& controllerName, IdentifyReply reply);

}  // namespace Operations
