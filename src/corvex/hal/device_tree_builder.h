#pragma once
// Turns the storage library's device tree, as the storage API reports it,
// into the framework's tree of flashable nodes under a given root: reenumerates
// the library, creates one node per library device (the node class chosen by
// the device's type), links children to parents and then the associations
// (drive to port, SEP to enclosure ...). A rebuild reuses the nodes of the
// previous tree whose devices are found again (same object, same log and
// flash mode) and deletes the others. An array controller reported twice is
// refused.
//
// HostRoot: the host's operating-system information and the root node under
// which the whole tree is built; it deletes the tree when it goes.
//
// Runs on the host thread; the storage API serialises its calls.
#include <string>

#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/kernel_info.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace hal {

template <class Family>
class DeviceTreeBuilder;

template <>
class DeviceTreeBuilder<FlashDevice> {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidNullHwInterfaceException, Corvex::RuntimeExceptionBase,
                             "Invalid null pointer to hardware interface");
    CORVEX_RUNTIME_EXCEPTION(DuplicateDeviceException, Corvex::RuntimeExceptionBase,
                             "Device appears more than once in tree");

    explicit DeviceTreeBuilder(StorageApiInterface* storageApi);
    DeviceTreeBuilder(const DeviceTreeBuilder&) = delete;
    DeviceTreeBuilder& operator=(const DeviceTreeBuilder&) = delete;

    // Rebuilds the tree below root (a node without parent). A build that
    // throws leaves the tree as far as it got.
    void build(FlashDeviceBase* root);

    // After a build: every node of the new tree.
    const DeviceSet& getKnownNodes() const { return known_; }

    // A new node of the class the library type text names.
    static FlashDeviceBase* makeNode(const std::string& uniqueId, const std::string& typeText,
                                     StorageApiInterface* storageApi);

private:
    void addChildren(DeviceBase* node);
    void addAssociations(DeviceBase* node);
    DeviceBase* nodeFor(const std::string& uniqueId);
    DeviceBase* known(const std::string& uniqueId) const;

    StorageApiInterface* storageApi_;
    DeviceSet known_;
    DeviceSet retired_;
};

// The host: its operating-system information and the root of the tree.
class HostRoot {
public:
    HostRoot();
    ~HostRoot();
    HostRoot(const HostRoot&) = delete;
    HostRoot& operator=(const HostRoot&) = delete;

    void updateKernelInfo();
    // Builds the tree below the root through the storage API (null throws
    // InvalidNullHwInterfaceException).
    void buildTree(StorageApiInterface* storageApi);
    // The report of the whole tree (replaces out).
    void printTree(std::string& out) const;

    Corvex::KernelInfo& getKernelInfo() { return kernelInfo_; }
    FlashDeviceBase& getRoot() { return root_; }

private:
    Corvex::KernelInfo kernelInfo_;
    FlashDeviceBase root_;
};

}  // namespace hal
