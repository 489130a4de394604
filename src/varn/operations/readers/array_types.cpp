/*
 * Works out an array's type from the logical drives directly below it and its letter label from
 * its number, and publishes both as attributes on the array. The type reader scans the children in
 * order; when the outcome is a split-mirror type, it collects the drives again with a subtree
 * search and compares their number with that of the partner's array, which is reached through the
 * owning controller. A set that fails this check has its drives retyped, so a later read starts
 * from the new drive types. The drives must carry their types and signatures before the type is
 * read.
 */
#include "varn/operations/readers/array_types.h"

#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr const char* kLogicalDriveType = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
constexpr const char* kData = "ATTR_VALUE_ARRAY_TYPE_DATA";
constexpr const char* kCache = "ATTR_VALUE_ARRAY_TYPE_CACHE";
constexpr const char* kPrimary = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY";
constexpr const char* kBackup = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP";
constexpr const char* kOrphan = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";
// Values found on a logical drive, a separate set from the array values above. firstType
// translates between them, and a mix-up would make the comparisons fail without an error.
constexpr const char* kDriveData = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA";
constexpr const char* kDriveCache = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE";
constexpr const char* kDrivePrimary = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY";
constexpr const char* kDriveBackup = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP";
constexpr const char* kDriveOrphan = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";

// The array type a first typed logical drive gives.
std::string firstType(const std::string& driveType) {
    if (driveType == kDriveCache) return kCache;
    if (driveType == kDrivePrimary) return kPrimary;
    if (driveType == kDriveBackup) return kBackup;
    if (driveType == kDriveOrphan) return kOrphan;
    // Data drives and unlisted types both end here.
    return kData;
}

// The split-mirror set of the array's logical drives is whole.
bool setStands(const Common::list<Common::shared_ptr<Core::Device>>& drives) {
    // Tested first because front() needs a non-empty list.
    if (drives.empty()) return true;
    // Only the first drive's partner is looked up; the others are checked by number alone. Two
    // drives here against one in the partner's array is a broken set.
    Common::shared_ptr<Core::Device> partner = findPartnerLogicalDrive(drives.front());
    if (!partner) return false;
    Common::shared_ptr<Core::Device> partnerArray = partner->GetParent();
    return partnerArray && findLogicalDrives(partnerArray).size() == drives.size();
}

}  // namespace

Common::list<Common::shared_ptr<Core::Device>> findLogicalDrives(const Common::shared_ptr<Core::Device>& device) {
    Core::DeviceFinder::Devices drives;
    if (!device) return drives;
    Core::DeviceFinder finder(device);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kLogicalDriveType));
    finder.findAll(drives, Core::DeviceFinder::Subtree);
    return drives;
}

Common::shared_ptr<Core::Device> findPartnerLogicalDrive(const Common::shared_ptr<Core::Device>& logicalDrive) {
    // The drive's own signature is required too, although the search uses only the partner
    // signature.
    if (!logicalDrive || !logicalDrive->hasAttribute("ATTR_NAME_SIGNATURE") ||
        !logicalDrive->hasAttribute("ATTR_NAME_SIGNATURE_OTHER"))
        return {};
    // The partner sits in another array, so the search has to start at the controller and not at
    // this drive's array.
    Common::shared_ptr<Core::Device> controller = findOwningController(logicalDrive->GetParent());
    if (!controller) return {};
    Core::DeviceFinder finder(controller);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kLogicalDriveType));
    finder.addAttribute("ATTR_NAME_SIGNATURE",
                        Core::AttributeValue(logicalDrive->getAttributeString("ATTR_NAME_SIGNATURE_OTHER")));
    return finder.find(Core::DeviceFinder::Subtree);
}

void readArrayType(Schema::Array& array) {
    // Has to come before the removal below, which would erase the value tested here.
    if (array.hasAttributeValue("ATTR_NAME_ARRAY_TYPE", kCache)) return;
    array.removeAttribute("ATTR_NAME_ARRAY_TYPE");
    std::string type = kData;
    // primarySeen remembers a primary drive in an array that ends as data, so that its drives are
    // still retyped below.
    bool typedSeen = false, primarySeen = false;
    for (auto child = array.ChildrenBegin(); child != array.ChildrenEnd(); ++child) {
        Core::Device& drive = **child;
        if (!drive.hasAttributeValue("ATTR_NAME_TYPE", kLogicalDriveType)) continue;
        // One untyped drive settles the array as data, whatever the drives before it gave.
        if (!drive.hasAttribute("ATTR_NAME_LOGICAL_DRIVE_TYPE")) {
            type = kData;
            break;
        }
        std::string driveType = drive.getAttributeString("ATTR_NAME_LOGICAL_DRIVE_TYPE");
        if (!typedSeen) {
            typedSeen = true;
            type = firstType(driveType);
            primarySeen = driveType == kDrivePrimary;
        } else if (driveType == kDriveOrphan) {
            // From here on only an untyped drive can change the type, since the backup and primary
            // branches leave an orphan alone.
            type = kOrphan;
        } else if (driveType == kDriveBackup) {
            if (type != kBackup && type != kOrphan) type = kBackup;
        } else if (driveType == kDrivePrimary) {
            // Reached with data or cache: a data drive followed by a primary one gives a data
            // array with primarySeen set.
            if (type != kPrimary && type != kBackup && type != kOrphan) {
                type = kData;
                primarySeen = true;
            }
        }
    }

    if (type == kPrimary || type == kBackup || (primarySeen && type == kData)) {
        Common::list<Common::shared_ptr<Core::Device>> drives = findLogicalDrives(array.SharedThis());
        // A data array with a primary drive never stands, so its drives are retyped without a
        // partner search.
        bool stands = (type == kPrimary || type == kBackup) && setStands(drives);
        if (!stands) {
            // Chosen before type is overwritten on the next line, because both choices test the
            // old type.
            const char* driveType = type == kBackup ? kDriveOrphan : kDriveData;
            type = type == kBackup ? kOrphan : kData;
            for (const auto& drive : drives)
                drive->setAttribute(Core::Attribute("ATTR_NAME_LOGICAL_DRIVE_TYPE", driveType));
        }
    }
    publishAttribute(&array, Core::Attribute("ATTR_NAME_ARRAY_TYPE", type), false);
}

void readArrayLabel(Schema::Array& array) {
    if (!array.hasAttribute("ATTR_NAME_ARRAY_NUMBER")) return;
    unsigned n = Common::toUInt16(array.getAttributeString("ATTR_NAME_ARRAY_NUMBER"));
    std::string label;
    for (;;) {
        // Letters are found from the last to the first, so each goes in front. For 27 the first
        // pass gives B and leaves 27 / 26 - 1 = 0, which gives A: the label is AB.
        label.insert(label.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) break;
        // The minus one makes 26 AA and not BA. It cannot wrap, as n is at least 26 here.
        n = n / 26 - 1;
    }
    publishAttribute(&array, Core::Attribute("ATTR_NAME_ARRAY_LABEL", label), false);
}

}  // namespace Operations
