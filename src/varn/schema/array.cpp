/*
 * Keeps what one discovery learned about an array and lets a later discovery replace it in place.
 * The constructor stores the maps and publishes the attributes; on rediscovery IsSameDevice
 * decides whether a new object describes this array, and Update then copies the new object's state
 * into this one. The getters serve that state to other code, the scalar ones under the device
 * lock.
 */
#include "varn/schema/array.h"

#include "varn/common/text_helpers.h"

namespace Schema {

Array::Array(std::uint16_t arrayNumber, const LogicalDriveMap& logicalDrives, const PhysicalDriveMap& dataDrives,
             const PhysicalDriveMap& transientDataDrives, const PhysicalDriveMap& spareDrives,
             const PhysicalDriveMap& activeSpareDrives, const PhysicalDriveMap& failedDrives,
             const LogicalDriveEntries& logicalDriveEntries, std::uint32_t spareRebuildMode, bool acceleratedIOPath)
    : logicalDriveEntries_(logicalDriveEntries),
      arrayNumber_(arrayNumber),
      logicalDriveMap_(logicalDrives),
      dataDriveMap_(dataDrives),
      transientDataDriveMap_(transientDataDrives),
      spareDriveMap_(spareDrives),
      activeSpareDriveMap_(activeSpareDrives),
      failedDriveMap_(failedDrives),
      spareRebuildMode_(spareRebuildMode),
      acceleratedIOPath_(acceleratedIOPath) {
    publish("ATTR_NAME_ARRAY_NUMBER", Common::toString<unsigned short>(arrayNumber_));
    // Another mode, such as 2, leaves the attribute out, yet GetSpareRebuildMode still returns the
    // number.
    if (spareRebuildMode_ == 0)
        publish("ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
    else if (spareRebuildMode_ == 1)
        publish("ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING");
}

// Take data drives {1,2,3} and logical drive {0}. A rediscovered {1,2,4} with {0} is the same
// array, since 1 and 2 are shared; {4,5,6} with {0} is not.
bool Array::IsSameDevice(Core::Device& other) {
    Array* same = sameClass(other);
    if (same == nullptr) return false;
    // Equal data drives settle it before the logical drives are compared, so adding or deleting a
    // logical drive does not make it a different array.
    if (dataDriveMap_.sameBits(same->dataDriveMap_)) return true;
    if (!logicalDriveMap_.sameBits(same->logicalDriveMap_)) return false;
    // Without the overlap test, an array on other drives that reuses the same logical drive
    // numbers would be taken for this one.
    return dataDriveMap_.overlaps(same->dataDriveMap_);
}

// The key follows the current number, so it can change when Update brings a new one; number 2
// below owner key "K" gives "K,A:2".
std::string Array::UniqueIdText() {
    return keyBelow(Above::Owner, ",A:" + Common::toString<unsigned short>(arrayNumber_));
}

// excluded_ is not copied, so a mark set through SetExcluded outlasts a rediscovery. A new member
// that comes from the discovery must be added here, or it would keep its old value.
void Array::Update(Common::shared_ptr<Core::Device> newer) {
    Array* same = sameClass(newer);
    if (same == nullptr) return;
    arrayNumber_ = same->arrayNumber_;
    logicalDriveMap_ = same->logicalDriveMap_;
    dataDriveMap_ = same->dataDriveMap_;
    transientDataDriveMap_ = same->transientDataDriveMap_;
    spareDriveMap_ = same->spareDriveMap_;
    activeSpareDriveMap_ = same->activeSpareDriveMap_;
    failedDriveMap_ = same->failedDriveMap_;
    spareRebuildMode_ = same->spareRebuildMode_;
    logicalDriveEntries_ = same->logicalDriveEntries_;
    acceleratedIOPath_ = same->acceleratedIOPath_;
}

std::uint16_t Array::GetArrayNumber() {
    Guard hold(GetLock());
    return arrayNumber_;
}

// The map getters return references to the members, so a later Update shows through a reference
// that a caller has kept.
const LogicalDriveMap& Array::GetLogicalDriveMap() { return logicalDriveMap_; }
const PhysicalDriveMap& Array::GetDataDriveMap() { return dataDriveMap_; }
const PhysicalDriveMap& Array::GetTransientDataDriveMap() { return transientDataDriveMap_; }
const PhysicalDriveMap& Array::GetSpareDriveMap() { return spareDriveMap_; }
const PhysicalDriveMap& Array::GetActiveSpareDriveMap() { return activeSpareDriveMap_; }
const PhysicalDriveMap& Array::GetFailedDriveMap() { return failedDriveMap_; }

// Returned by value, so the caller walks its own list even if Update replaces the member
// meanwhile.
LogicalDriveEntries Array::GetLogicalDriveEntries() {
    Guard hold(GetLock());
    return logicalDriveEntries_;
}

std::uint32_t Array::GetSpareRebuildMode() {
    Guard hold(GetLock());
    return spareRebuildMode_;
}

bool Array::IsAcceleratedIOPath() {
    Guard hold(GetLock());
    return acceleratedIOPath_;
}

// The value holds until the next Update, which overwrites it with the discovered one.
void Array::SetAcceleratedIOPath(bool accelerated) {
    Guard hold(GetLock());
    acceleratedIOPath_ = accelerated;
}

bool Array::IsExcluded() {
    Guard hold(GetLock());
    return excluded_;
}

void Array::SetExcluded(bool excluded) {
    Guard hold(GetLock());
    excluded_ = excluded;
}

}  // namespace Schema
