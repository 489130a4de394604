#pragma once
// The base of every association operation: finds the candidate devices of
// one type in the tree and links the matching ones, by name, into the
// visited device's association, the candidate's, or both.
#include <cstddef>
#include <string>

#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device_association.h"
#include "varn/core/device_operation.h"

namespace Core {

class DeviceAssociationOperation : public DeviceOperation, public DeviceAssociationPublisher {
public:
    // The match rule of one association, built by a concrete operation.
    class AssociationPredicate {
    public:
        // Direction bits.
        enum : int {
            LinkVisitedIntoCandidate = 1,  // the visited device joins the candidate's association
            LinkCandidateIntoVisited = 2,  // the candidate joins the visited device's association
        };
        AssociationPredicate(std::string name, int direction) : name_(std::move(name)), direction_(direction) {}
        virtual ~AssociationPredicate() = default;
        virtual bool match(Common::shared_ptr<Device> visited, Common::shared_ptr<Device> candidate) = 0;

        const std::string& name() const { return name_; }
        int direction() const { return direction_; }

    private:
        std::string name_;
        int direction_;
    };

    // The candidate type: the "ATTR_NAME_TYPE" value of the devices linked.
    explicit DeviceAssociationOperation(std::string candidateType)
        : DeviceOperation(7), candidateType_(std::move(candidateType)) {}
    ~DeviceAssociationOperation() override = default;

    std::int32_t typeImpl() const override { return KindAssociation; }
    const std::string& candidateType() const { return candidateType_; }

    // Each answers the number of links made. An empty root means the module
    // root above the device.
    std::size_t associate(const Common::shared_ptr<Device>& device, AssociationPredicate& predicate,
                          Common::shared_ptr<Device> root);
    std::size_t associateWithType(const Common::shared_ptr<Device>& device, AssociationPredicate& predicate,
                                  const std::string& candidateType, Common::shared_ptr<Device> root);
    // The search once per predicate, in list order, from one root.
    std::size_t associateFromDevice(const Common::shared_ptr<Device>& device,
                                    const Common::list<AssociationPredicate*>& predicates,
                                    Common::shared_ptr<Device> root);
    // Lists the member in the holder's association of that name (once),
    // making the association when the holder has none.
    void link(const std::string& name, const Common::shared_ptr<Device>& holder,
              const Common::shared_ptr<Device>& member);

private:
    std::string candidateType_;
};

}  // namespace Core
