#pragma once
// What the SEP operations know per SEP model: how it takes new firmware
// (the product table) and from which firmware revision on it may be flashed
// or reset (the minimum-revision table), both keyed by the SEP's product key
// (its classified product identification; blanks that fill it to 16
// characters are part of the key). Four more properties belong to each key:
// a settle pause before its reset, an S-record image, how the SEP is known
// again after its reset, and flashing in device-number order.
//
// The tables are built once, on the first lookup, and only read afterwards.
#include <cstdint>
#include <string>

#include "varn/common/map.h"
#include "varn/common/shared_ptr.h"

namespace Core {
class Device;
}

namespace Operations {

struct FlashProductInfo {
    std::uint8_t mode = 0xEF;  // WRITE BUFFER mode: 07h, 0Eh, or EFh (0Eh segments, then 0Fh)
    std::uint32_t transferSize = 4096;  // 0: the job's own segment size
    std::uint32_t resetWaitMs = 20;     // after the SEP's reset, before the devices are scanned
    std::uint8_t backplaneFlag = 0;     // 1: a flash error still lets the run reset
    std::uint8_t pathFlag = 0xFF;       // above 1: the SEPs are flashed in box order
};

// How a SEP is recognised after its reset, beside the same identifier.
enum class RediscoveryRule { None, SameWwid, SameModel, ShiftedWwid };

// The entry of every SEP without a row while anySepFlash is set.
inline constexpr const char* kGenericSepKey = "GENERIC SEP     ";

const Common::map<std::string, FlashProductInfo*>& flashProductTable();
const Common::map<std::string, float>& minimumRevisionTable();

// The SEP's classified product identification; when the product table has
// no row for it and anySepFlash is set, the generic key.
std::string getFlashProductKey(const Common::shared_ptr<Core::Device>& sep);
// The product key has a row (always true while anySepFlash is set).
bool isFlashProductKnown(const Common::shared_ptr<Core::Device>& sep);
// No minimum for the key, a minimum of 0, or "ATTR_NAME_FIRMWARE_REVISION"
// (its leading decimal number, single precision; 0 when absent) at least the
// minimum.
bool meetsMinimumFirmwareRevision(const Common::shared_ptr<Core::Device>& sep);
// Known and flashed in mode EFh.
bool supportsSepReset(const Common::shared_ptr<Core::Device>& sep);
// Copies the key's record into out; leaves out alone without a row.
void getFlashProductInfo(const Common::shared_ptr<Core::Device>& sep, FlashProductInfo& out);

// The properties of a product key (false / None for a key without them).
bool settleBeforeReset(const std::string& productKey);
bool sRecordImage(const std::string& productKey);
RediscoveryRule rediscoveryRule(const std::string& productKey);
bool orderByDeviceNumber(const std::string& productKey);

// The C library's reading of a revision text as a number, in single
// precision: the longest leading decimal number, 0 without one.
float revisionNumber(const std::string& text);

}  // namespace Operations
