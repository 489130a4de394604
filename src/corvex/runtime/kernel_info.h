#pragma once
// Operating-system identification: the record an UnameInterface fills and
// KernelInfo, which keeps it as text.
#include <string>

#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/printable_interface.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

// Five zero-terminated fields of at most 39 characters each.
struct UnameRecord {
    char sysname[40];
    char nodename[40];
    char release[40];
    char version[40];
    char machine[40];
};

class UnameInterface {
public:
    virtual ~UnameInterface() = default;
    // Fills the record; fields it cannot fill stay as they were.
    virtual bool uname(UnameRecord* record) = 0;
};

// The running system: its name, the processor architecture number (9 for
// x64), the release as "major.minor", the version as "SP n Build n", and
// the host name.
class UnameImpl : public UnameInterface {
public:
    bool uname(UnameRecord* record) override;
};

// The process-wide UnameImpl.
UnameInterface& systemUname();

class KernelInfo : public PrintableInterface, public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(NullUnameException, RuntimeExceptionBase, "Pointer to uname interface null");

    KernelInfo();
    ~KernelInfo() override = default;

    // "Name:    ", "Version: ", "Node:    ", "Release: " and "Arch:    "
    // lines, each ended by a line feed.
    std::string toString() const override;

    // Fills the record through source and takes its five fields as text.
    virtual void update(UnameInterface* source);

    const std::string& getName() const { return name_; }
    const std::string& getNode() const { return node_; }
    const std::string& getRelease() const { return release_; }
    const std::string& getVersion() const { return version_; }
    const std::string& getArchitecture() const { return architecture_; }

private:
    std::string name_;
    std::string node_;
    std::string release_;
    std::string version_;
    std::string architecture_;
    UnameRecord record_;
};

}  // namespace Corvex
