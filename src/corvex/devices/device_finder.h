#pragma once
// Device finders: search the hardware tree for nodes whose attributes have
// given values. A finder holds (attribute, value, exact) matchers; an exact
// matcher compares byte for byte, the others after upper-casing both sides.
// DeviceFinder and AndDeviceFinder match when every matcher matches and take
// one matcher per attribute; OrDeviceFinder matches when any matcher matches
// and takes several values for one attribute.
//
// Searches go depth first through children, a node before its children;
// associates are not followed. A finder owns its matchers, and the sets it
// answers hold plain pointers to tree nodes.
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"

namespace hal {

class DeviceBase::DeviceFinder {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidFinderAttributeNameException, Corvex::RuntimeExceptionBase,
                             "Invalid search parameter for attribute name");
    CORVEX_RUNTIME_EXCEPTION(EmptyMatcherListException, Corvex::RuntimeExceptionBase,
                             "Searching without any matchers");
    CORVEX_RUNTIME_EXCEPTION(DuplicateMatcherException, Corvex::RuntimeExceptionBase,
                             "Tried to add matcher already registered with finder");

    struct Matcher {
        std::string attribute;
        std::string value;
        bool exact;
    };

    DeviceFinder() = default;
    virtual ~DeviceFinder() = default;

    // Every matcher matches (an empty list throws EmptyMatcherListException).
    virtual bool matches(const DeviceBase* node) const;
    // Refuses an attribute already present (DuplicateMatcherException).
    virtual void addMatcher(const std::string& attribute, const std::string& value, bool exact);
    // Replaces the value and exact flag of the attribute's first matcher, or
    // appends a new one.
    virtual void setMatcher(const std::string& attribute, const std::string& value, bool exact);
    // The same keeping an existing matcher's exact flag; a new one is exact.
    virtual void setMatcher(const std::string& attribute, const std::string& value);
    // The matching nodes at and below start.
    virtual DeviceSet findAll(const DeviceBase* start) const;
    // Adds the matching nodes at and below node to out.
    virtual void collect(const DeviceBase* node, DeviceSet& out) const;
    virtual void clearMatchers();

    const std::vector<Matcher>& getMatchers() const { return matchers_; }

protected:
    static bool matchOne(const DeviceBase* node, const Matcher& matcher);
    std::vector<Matcher> matchers_;
};

class DeviceBase::AndDeviceFinder : public DeviceBase::DeviceFinder {};

class DeviceBase::OrDeviceFinder : public DeviceBase::DeviceFinder {
public:
    // Any matcher matches (an empty list throws EmptyMatcherListException).
    bool matches(const DeviceBase* node) const override;
    // Appends, also for an attribute already present.
    void addMatcher(const std::string& attribute, const std::string& value, bool exact) override;
};

}  // namespace hal
