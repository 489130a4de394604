#pragma once
// The facts a running reenumeration hands to every operation it runs.
#include <cstdint>
#include <string>

#include "varn/common/map.h"

namespace Core {

class ReenumerateContext {
public:
    enum Phase : std::int32_t { TopDown = 1, BottomUp = 2 };

    explicit ReenumerateContext(std::int32_t phase) : phase_(phase) {}

    std::int32_t phase() const { return phase_; }
    void setPhase(std::int32_t phase) { phase_ = phase; }
    bool isBottomUp() const { return phase_ == BottomUp; }

    // Stores the text under the key (replacing) and answers the stored text.
    std::string setValue(const std::string& key, const std::string& text);
    // The stored text; empty when the key is absent.
    std::string getValue(const std::string& key) const;
    bool hasValue(const std::string& key) const;

private:
    std::int32_t phase_;
    Common::map<std::string, std::string, Common::less<std::string>> values_;
};

}  // namespace Core
