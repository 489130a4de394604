#pragma once
// A node of the framework's hardware tree. Each node stands for one device of
// the storage library, named by that device's unique-id text; it keeps only
// its identity and its links (parent, children, associates, the controller it
// belongs to) and reads everything else (type, firmware, model, status)
// through its storage API on every call, where the attribute cache answers
// repeated reads.
//
// A node owns neither its children nor its associates: the nodes of a tree
// are released together by deleteTree on the root, or handed back by
// detachTree. The tree has no lock of its own; the storage API serialises
// every read.
//
// The renderings (getDisplayName, toString, printTree) are in
// device_tree_report.cpp, the status tests in device_status.cpp and the
// finders in device_finder.cpp.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/storage_api_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/unique_interface.h"

namespace hal {

class DeviceBase;

// Nodes ordered by their unique identifiers (one node per identifier); the
// set owns nothing.
using DeviceSet = std::set<DeviceBase*, Corvex::UniqueInterface::compare_ptr>;

class DeviceBase : public Corvex::UniqueInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(UseOfNullInterfaceException, Corvex::RuntimeExceptionBase,
                             "Tried to get attribute from null HW interface");
    CORVEX_RUNTIME_EXCEPTION(InvalidNullPointerException, Corvex::RuntimeExceptionBase,
                             "Invalid null pointer to device node");
    CORVEX_RUNTIME_EXCEPTION(RecursiveParentChildException, Corvex::RuntimeExceptionBase,
                             "Device added as a child of itself");
    CORVEX_RUNTIME_EXCEPTION(DuplicateChildException, Corvex::RuntimeExceptionBase,
                             "Trying to add duplicate child device");
    CORVEX_RUNTIME_EXCEPTION(NonRootTreeDeleteException, Corvex::RuntimeExceptionBase,
                             "Invalid destruction of device tree from non-root node");

    // Type codes (getType); the installer groups by them.
    enum Type : std::int32_t {
        TypeUnknown = 0,
        TypeExpander = 1,
        TypeSep = 2,
        TypeEnclosure = 3,
        TypePhysicalDrive = 4,
        TypePhysicalDrive4Kn = 5,
        TypeDriveCage = 6,
        TypeHba = 7,
        TypeCsmiHba = 8,
        TypeNvmeAdapter = 9,
        TypeArrayController = 10,
        TypeNonVorelPhysicalDrive = 11,
        TypeArray = 12,
        TypeLogicalDrive = 13,
        TypeMirrorGroup = 14,
        TypeParityGroup = 15,
        TypePort = 16,
    };

    class DeviceFinder;
    class AndDeviceFinder;
    class OrDeviceFinder;

    // A node of a controller type is its own controller from here on.
    DeviceBase(std::string uniqueId, StorageApiInterface* storageApi);
    ~DeviceBase() override = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    std::string getUniqueId() const override { return uniqueId_; }
    // One line naming the device the way an operator knows it; once kept,
    // the kept name.
    virtual std::string getDisplayName() const;
    // Keeps the name the node has now (the inventory's): a device the
    // storage library later cannot read, or no longer holds, is still named
    // as the operator was shown it.
    void keepDisplayName();
    // The display name and the type's block of labelled detail lines.
    virtual std::string toString() const;
    virtual DeviceSet find(const std::vector<const DeviceFinder*>& finders) const;
    virtual DeviceSet find(const DeviceFinder& finder) const;

    // Null for a node without hardware access (the host root).
    StorageApiInterface* getStorageApi() const { return storageApi_; }
    DeviceBase* getParent() const { return parent_; }
    // The array controller or host bus adapter the node belongs to (itself
    // for those); null where no controller lies above it.
    DeviceBase* getController() const { return controller_; }
    const DeviceSet& getChildren() const { return children_; }
    DeviceSet getAssociates() const { return associates_; }

    // The value of one attribute, named by the text of a storage API
    // identifier member; the empty text for a value the device does not
    // publish. Throws UseOfNullInterfaceException without a storage API.
    virtual std::string getAttribute(const std::string& identifier) const;
    std::string getAttribute(const char* identifier) const { return getAttribute(std::string(identifier)); }
    // The attribute's leading decimal number (a sign allowed); 0 when it
    // does not start with one.
    std::int32_t getAttributeAsInt(const std::string& identifier) const;

    // From the type attribute, read afresh on every call; TypeUnknown
    // without a storage API or for an unknown type.
    virtual std::int32_t getType() const;
    bool isType(std::int32_t type) const { return getType() == type; }
    // Types 10, 7, 8 and 9.
    static bool isControllerType(const DeviceBase* node);
    // An adapter's or controller's (a failed one's too) own reads at load
    // failed: among the devices it could not read, it names itself
    // ("Controller: why").
    bool isNamedUnreadItself() const;
    // The lines of the devices an adapter or controller could not read, one
    // per device, as the inventory wrote them.
    std::vector<std::string> unreadDeviceLines() const;
    // Empty without a storage API and for types 0 and 12 to 16.
    virtual std::string getFirmwareVersion() const;
    // Host bus adapters: the PCI device id; array controllers: the subsystem
    // id with its halves swapped; every other type: the model.
    virtual std::string getProductId() const;
    // SEPs: the product; enclosures, host bus adapters and controllers: the
    // market name; drives: the model without its leading vendor word.
    virtual std::string getModel() const;

    // Links. The checks come before any link changes.
    DeviceBase* addChild(DeviceBase* child);
    // The other node takes this one as parent only when it has none; its
    // controller is recomputed from this node.
    DeviceBase* addAssociate(DeviceBase* other);
    bool hasChild(const std::string& uniqueId) const;
    // Only on a root: every node of the tree, unlinked (the caller holds
    // them now).
    DeviceSet detachTree();
    // Only on a root: deletes every node of the tree; the root survives.
    void deleteTree();
    // "/" + identifier for a root; else the identifiers from the root down,
    // joined by "/".
    std::string getPath() const;
    // Refreshes every node below (children depth first, then the associates
    // of this node), not the node itself.
    void refresh();
    // refresh, then the storage API's reenumeration of this node.
    void reenumerate();
    // Every node reachable from this one through children and associates
    // (this one only when reached again).
    void collectTree(DeviceSet& set) const;

    // Status tests. Each form with a text leaves there the status judged.
    std::string getControllerStatus() const;
    bool isStatusOk(std::string& statusText) const;
    bool isStatusOk() const;
    bool isHostStatusOk(std::string& statusText) const;
    bool isHostStatusOk() const;
    bool areAssociatesOk(std::string& statusText) const;
    bool areAssociatesOk() const;
    bool areAssociateRelativesOk(std::string& statusText) const;
    bool areAssociateRelativesOk() const;
    // The children OK; for each child that is not a port, its associated
    // devices and children OK (as the associate tests, over the children).
    bool areChildrenOk() const;
    bool areChildRelativesOk() const;
    bool areAncestorsOk(std::string& statusText) const;
    bool areAncestorsOk() const;
    bool isZoningSafe(std::string& text) const;
    bool isZoningSafe() const;
    // The products whose SEPs take part in a controller's zoning.
    static const std::vector<std::string>& zoningProductNames();

    // The report of the tree below this node (replaces out).
    void printTree(std::string& out) const;
    // This node and every node below it through children.
    std::size_t getTreeSize() const;
    // Appends the report of this node at the indent and of its subtree one
    // tab further in (indent is restored on return).
    void printSubtree(std::string& out, std::string& indent) const;

protected:
    // The storage API member texts (nodes without a storage API never reach
    // the reads that use them).
    const StorageApiInterface& api() const { return *storageApi_; }
    // For nodes that stand in for a tree assembled by hand.
    void setController(DeviceBase* controller) { controller_ = controller; }

private:
    // The controller of node once linked below this node.
    DeviceBase* controllerForLinked(const DeviceBase* node);
    void unlink();

    std::string uniqueId_;
    StorageApiInterface* storageApi_;
    DeviceSet children_;
    DeviceSet associates_;
    DeviceBase* parent_ = nullptr;
    DeviceBase* controller_ = nullptr;
    std::string keptName_;
};

// Shows every character that is neither white space nor printable as its
// signed code in angle brackets ("<7>", "<-23>").
void escapeNonPrintable(std::string& text);

}  // namespace hal
