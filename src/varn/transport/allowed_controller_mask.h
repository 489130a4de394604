#pragma once
// A list of controller names, in the order added; without duplicates
// allowed, a name stands in it at most once. Names compare as whole texts,
// letter case included. The list locks itself.
#include <mutex>
#include <string>

#include "varn/common/list.h"

namespace Core {

class AllowedControllerMask {
public:
    explicit AllowedControllerMask(int allowDuplicates) : allowDuplicates_(allowDuplicates) {}

    // Appends the name; nothing changes when duplicates are not allowed and
    // the name is listed.
    void add(const std::string& name);
    void clear();
    bool contains(const std::string& name) const;
    Common::list<std::string> names() const;

private:
    mutable std::mutex lock_;
    Common::list<std::string> names_;
    int allowDuplicates_;
};

}  // namespace Core
