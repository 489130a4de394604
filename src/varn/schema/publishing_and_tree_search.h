#pragma once
// Small helpers every operation of the library uses, and the device keys of
// the schema: storing one attribute, finding the controller that owns a
// device, finding the devices of a kind below a device, and turning
// fixed-width reply fields into text. (Handing a new child to its parent is
// Core::DevicePublisher::publish; the decimal texts of numbers are
// Common::toString.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/list.h"
#include "varn/common/pair.h"
#include "varn/common/shared_ptr.h"

namespace Core {
class Device;
}

// Stores the attribute in the sink (replacing one of the same name). When
// always is false an empty value is skipped: a list or map without entries,
// any other value whose text is empty. The sink must not be null.
void publishAttribute(Core::AttributeSubscriber* sink, const Core::Attribute& attribute, bool always);

// The nearest present device at or above the start (the start first, then
// its parent and so on) whose "ATTR_NAME_TYPE" is
// "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"; when there is none, the nearest of
// "ATTR_VALUE_TYPE_HBA"; then "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER";
// empty when none of the three stands there (or the start is empty).
Common::shared_ptr<Core::Device> findOwningController(Common::shared_ptr<Core::Device> start);
// The same with array controllers, then failed array controllers only.
Common::shared_ptr<Core::Device> findOwningArrayController(Common::shared_ptr<Core::Device> start);

// Every present device of the subtree, the root included, whose attribute of
// the criterion's name holds an equal value, a device before its children;
// empty when none.
Common::list<Common::shared_ptr<Core::Device>> findDescendant(Common::shared_ptr<Core::Device> root,
                                                              Core::Attribute criterion);

// Eight upper-case hexadecimal digits, most significant byte first.
std::string toHexDword(const std::uint32_t* value);

// The characters of a fixed-width reply field up to, not including, the first
// NUL, at most width of them, each control character turned into a blank
// (Common::blankControlCharacters); empty for a null pointer or width 0.
std::string stringFromField(const void* field, std::size_t width);

// A copy of the C string; empty for a null pointer.
std::string makeString(const char* text);

Common::pair<std::string, std::string> makeStringPair(std::string first, std::string second);
