#pragma once
// Firmware version numbers: the text as found together with the list of
// numbers parsed from it, compared component by component.
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/runtime/printable_interface.h"

namespace Corvex {

// A version: its components (most significant first) and its text.
class VersionBase : public PrintableInterface {
public:
    using Components = std::vector<std::uint32_t>;

    VersionBase(Components components, std::string text);
    ~VersionBase() override = default;

    // The text as supplied, never rebuilt from the components.
    std::string toString() const override;

    virtual Components parse(const std::string& text) const = 0;

    // Negative when this version is lower than other, 0 when equal, positive
    // when higher. The shorter list counts as extended with zeros at its end;
    // the lists are then compared from the most significant component on.
    virtual std::int32_t compare(const VersionBase& other) const;

    const Components& getComponents() const { return components_; }

protected:
    Components components_;
    std::string text_;
};

bool operator<(const VersionBase& a, const VersionBase& b);
bool operator<=(const VersionBase& a, const VersionBase& b);
bool operator>(const VersionBase& a, const VersionBase& b);
bool operator>=(const VersionBase& a, const VersionBase& b);
bool operator==(const VersionBase& a, const VersionBase& b);
bool operator!=(const VersionBase& a, const VersionBase& b);

// Numeric versions (8.32, 1.98.0): every run of decimal digits is one
// component; any other character separates.
class SimpleVersion : public VersionBase {
public:
    explicit SimpleVersion(const std::string& text);
    Components parse(const std::string& text) const override;

    static Components parseText(const std::string& text);

protected:
    SimpleVersion(Components components, const std::string& text);
};

// Drive firmware revisions (D4, ZJG3): a leading "ZJ" is dropped, every
// letter is a component of its own (A = 10 .. Z = 35), placed before the
// numbers that the remaining digits form.
class ZJDriveVersion : public SimpleVersion {
public:
    explicit ZJDriveVersion(const std::string& text);
    Components parse(const std::string& text) const override;

    static Components parseText(const std::string& text);
};

}  // namespace Corvex
