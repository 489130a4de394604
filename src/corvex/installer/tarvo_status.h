#pragma once
// The update manager's four statuses and their sentences, and the table that
// maps the component's internal exit statuses onto them.
#include <cstdint>
#include <map>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

namespace Corvex {

class TarvoStatus {
public:
    CORVEX_RUNTIME_EXCEPTION(UnknownExitStatusException, RuntimeExceptionBase,
                             "The exit status cannot be mapped to any known Tarvo status");
    CORVEX_RUNTIME_EXCEPTION(InvalidMapOverrideException, RuntimeExceptionBase,
                             "The exit status cannot be re-mapped without first being unmapped");

    // The update manager's statuses.
    enum : std::int32_t {
        FatalError = 0,
        Success = 1,
        RebootRequired = 2,
        NotAttempted = 3,
    };

    TarvoStatus() = default;
    virtual ~TarvoStatus() = default;

    // The mapped status; UnknownExitStatusException for an unmapped one.
    virtual std::int32_t map(std::int32_t status) const;
    // InvalidMapOverrideException (table unchanged) when status already has
    // an entry.
    virtual void add(std::int32_t status, std::int32_t mapped);
    // UnknownExitStatusException for an unmapped status.
    virtual void unmap(std::int32_t status);
    virtual bool isMapped(std::int32_t status) const;
    // The sentence of an update-manager status; "Unknown" for any other.
    virtual std::string getText(std::int32_t mapped) const;

private:
    std::map<std::int32_t, std::int32_t> table_;
};

}  // namespace Corvex
