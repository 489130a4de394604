#pragma once
// The storage interface through which a device of the framework's tree reads
// its attributes. What the XML rules need of it: the identifier map, from the
// short name of each storage-API identifier (PhysicalDriveAttrVendor) to its
// qualified text ("::hal::STORAGE_API::PhysicalDriveAttrVendor"), which is
// the form attribute reads take and enumerated attribute values come back in.
#include <map>
#include <string>

namespace hal {

class StorageApiInterface {
public:
    using IdentifierMap = std::map<std::string, std::string>;

    virtual ~StorageApiInterface() = default;

    // Filled once by the constructor of the concrete interface, only read
    // afterwards.
    const IdentifierMap& getIdentifierMap() const { return identifiers_; }

    // The qualified text of a short identifier name.
    static std::string qualify(const std::string& shortName) { return "::hal::STORAGE_API::" + shortName; }

protected:
    void addIdentifier(const std::string& shortName) { identifiers_[shortName] = qualify(shortName); }

private:
    IdentifierMap identifiers_;
};

}  // namespace hal
