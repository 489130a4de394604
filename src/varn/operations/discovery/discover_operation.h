#pragma once
// The frame of the discovery operations: what every operation that finds the
// devices below a device shares.
//
// How to add a discovery operation X (here tape drive discovery):
//
// 1. One file pair, src/varn/operations/discovery/discover_tape_drive.{h,cpp}:
//
//     class DiscoverTapeDrive : public Schema::VisitorArrayController,   // one visitor per visited
//                               public Schema::VisitorDriveCage,         // class, in the family
//                               public DiscoverOperation<DiscoverTapeDrive> {  // table's order
//     public:
//         static constexpr const char* nameText = "OPERATION_DISCOVER_TAPE_DRIVES";
//         Core::OperationReturn visit(Schema::ArrayController& controller) override;
//         Core::OperationReturn visit(Schema::DriveCage& cage) override;
//         // Only when the operation has a filter of its own (else always available).
//         Common::shared_ptr<Core::Filter> pFilterImpl() override;
//     private:
//         // The worker: the whole discovery, from the result and the device's
//         // command interfaces.
//         Core::OperationReturn discover(Core::OperationReturn result, Core::Device& parent,
//                                        BMICDevice& bmic, SCSIDevice& scsi);
//     };
//
//    with bodies such as
//
//     Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController& controller) {
//         return discover(Core::OperationReturn(), controller, controller, controller);
//     }
//     Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() {
//         class DiscoverTapeDriveFilter : public Core::Filter {
//             Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
//                 return runFilterChain(device, FilterControllerStatusNoEncryptionLockoutCheck(),
//                                       FilterOFAStatus(false));
//             }
//         };
//         return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
//     }
//
//    and in the worker, in this order: the result starts as a success; the
//    parent's command interfaces (its own, its forwarding BMIC part, or the
//    owning controller's through findControllerInterfaces below, returning
//    the result at once when it fails); each
//    controller command on the stack, sent with publishCommandStatus and the
//    loop stopped once !result.isSuccess(); each child built, its first
//    attributes stored with publishAttribute(child, ..., false) and the child
//    handed over with publish(parent, child); the result returned.
//
// 2. One line in the library's class list (src/varn/library/library_classes.cpp):
//
//     Core::addOperationClass<Operations::DiscoverTapeDrive>("Operations::DiscoverTapeDrive");
//
//    The storage catalogue (varn/core/operation_catalogue.cpp) already holds
//    the operation's (device type, operation) pairs with their enable flags
//    in the registration order of each type, and the family table
//    (discovery_family.h) its row; the start-up registers the pairs once the
//    class and the visited device classes are listed.
//
// 3. A test in tests/varn/operations/discovery/ that performs the operation
//    by name on a small simulated server and compares the tree (the debug
//    XML dump) or the published attributes with an expected file.
//
// The result convention: "ATTR_NAME_STATUS" stays "ATTR_VALUE_STATUS_SUCCESS"
// when every command went through, also when nothing was found; a failed
// controller command leaves its status text (or "ATTR_VALUE_STATUS_FAILURE")
// with its low-level or SCSI status attributes; a parent without command
// interfaces gives "ATTR_VALUE_STATUS_FAILURE" alone. Children published
// before a failure stay. A discovery operation throws nothing and deletes no
// device: children not found again stay in the tree, marked stale by the
// reenumeration.
//
// The double dispatch: Core::DeviceOperation::visit (never overridden) asks
// the device to accept the operation; the device class calls the visit of
// its own visitor interface when the operation implements it, and answers
// "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE" otherwise (schema/visitor_dispatch.h).
//
// Runs happen under the tree lock and the visited device's lock; an
// operation keeps nothing between runs and needs no lock of its own.
#include <cstdint>
#include <string>
#include <utility>

#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"

class ConcreteBMICDevice;
class ConcreteSCSIDevice;

namespace Operations {

// The automatic-run flags every discovery operation passes: it runs in the
// top-down pass of a reenumeration.
inline constexpr std::int32_t kDiscoverRunFlags = 7;

// The base of the discovery operation Op: Core::DeviceOperation with the run
// flags above, the kind Discover and the name Op::nameText. The default
// filter is the inherited one (always available).
template <class Op>
class DiscoverOperation : public Core::DeviceOperation {
public:
    DiscoverOperation() : Core::DeviceOperation(kDiscoverRunFlags) {}
    ~DiscoverOperation() override = default;

    std::string nameImpl() const override { return Op::nameText; }
    std::int32_t typeImpl() const override { return KindDiscover; }
};

// The filter chain of an operation's own filter: each sub-filter runs in
// turn on the device; its verdict replaces the combined one wholesale (its
// attributes and its available flag); the first unavailable verdict ends the
// chain and is the answer. With every sub-filter passing the answer is the
// last one's verdict, with none an available verdict without attributes.
inline Core::FilterReturn runFilterChain(const Common::shared_ptr<Core::Device>&) { return Core::FilterReturn(); }

template <class First, class... Rest>
Core::FilterReturn runFilterChain(const Common::shared_ptr<Core::Device>& device, First&& first, Rest&&... rest) {
    Core::FilterReturn verdict = first.check(device);
    if (!verdict.available || sizeof...(Rest) == 0) return verdict;
    return runFilterChain(device, std::forward<Rest>(rest)...);
}

// The command interfaces of the controller that owns a visited device.
struct ControllerInterfaces {
    Common::shared_ptr<Core::Device> controller;
    ConcreteBMICDevice* bmic = nullptr;
    ConcreteSCSIDevice* scsi = nullptr;
};

// Which controllers may own the visited device: array controllers (and,
// above none, failed ones), or also host bus adapters.
enum class Owner { ArrayController, AnyController };

// Finds the owner from the visited device's parent up
// (findOwningArrayController or findOwningController) and its concrete BMIC
// and SCSI transports. Without an owner, or with an owner lacking either
// transport (a failed controller, a host bus adapter), the result becomes
// "ATTR_VALUE_STATUS_FAILURE" alone and the answer is false: nothing may be
// sent or published then.
bool findControllerInterfaces(Core::Device& visited, Owner owner, ControllerInterfaces& found,
                              Core::OperationReturn& result);

}  // namespace Operations
