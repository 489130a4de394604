#pragma once
// The storage API on the storage library (Varn). Constructing it binds the
// identifiers to the library's attribute and value texts, starts the
// library (module set-up, operation catalogues, the optional debug log and
// the operations an update run needs, each enabled for one device type) and
// takes the library's root device. It does not reenumerate: the tree
// builder does.
//
// Built once per process on the host thread, before the object is
// published; read-only afterwards.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "corvex/devices/storage_api_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "varn/common/shared_ptr.h"

namespace Core {
class Device;
}

namespace hal {

class StorageApiVarn : public StorageApiInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedInitializeLibraryException, Corvex::RuntimeExceptionBase,
                             "Failed to initialize the ZeriVAR library");

    // An attribute-name identifier keeps its registered text and is reached
    // through attributeNameMap; a value identifier and the type attribute
    // take the library text itself.
    enum class BindingKind : std::int32_t { Name, Value, Type };

    // One identifier bound to one library text.
    struct Binding {
        const char* identifier;
        std::string StorageApiInterface::*member;
        BindingKind kind;
        const char* libraryText;
        // How the library names the text (the failure detail quotes it).
        const char* libraryExpression;
    };

    // The 166 bindings, by device class in declaration order.
    static std::span<const Binding> bindings();

    StorageApiVarn();
    ~StorageApiVarn() override;

    // From every bound identifier's registered text, and from every library
    // text of the bindings, to the library text.
    const std::map<std::string, std::string>& getAttributeNameMap() const { return attributeNameMap; }
    const Common::shared_ptr<Core::Device>& getRootDevice() const { return rootDevice; }

    // The library start-up: the library's class list, module set-up with
    // both switches off, the storage and flash catalogues, the debug log
    // when "api-verbose-log" asks for it, then the enabled (device type,
    // operation) pairs in order.
    static void initializeLibrary();

protected:
    // Binds the given table instead of the standard one (tests).
    explicit StorageApiVarn(std::span<const Binding> table);

    Common::shared_ptr<Core::Device> rootDevice;
    std::map<std::string, std::string> attributeNameMap;

private:
    void bind(const Binding& binding);
};

}  // namespace hal
