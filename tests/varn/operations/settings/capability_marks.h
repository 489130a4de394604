#pragma once
// The classes of a capability list as text: for each class its name, and
// for each instance its value with "*" when current and "+" when default,
// e.g. "ATTR_NAME_X: A B*+".
#include <string>
#include <vector>

#include "varn/core/capability.h"

namespace settingstest {

inline std::vector<std::string> capabilityMarks(const Common::shared_ptr<Core::Capability>& root) {
    std::vector<std::string> lines;
    for (auto c = root->capabilitiesBegin(); c != root->capabilitiesEnd(); ++c) {
        const std::string name = (*c)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
        std::string line = name + ":";
        for (auto i = (*c)->capabilitiesBegin(); i != (*c)->capabilitiesEnd(); ++i) {
            line += " " + (*i)->getAttributeString(name);
            if ((*i)->hasAttribute("ATTR_NAME_CURRENT_VALUE")) line += "*";
            if ((*i)->hasAttribute("ATTR_NAME_DEFAULT_VALUE")) line += "+";
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace settingstest
