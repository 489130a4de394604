#pragma once
// Publishing and receiving attributes, and the attribute store shared by
// devices, results, filter verdicts and capabilities.
//
// A store has no lock of its own: its owner guards it. Every read goes
// through the map's cached lookup and so changes the store; reads need the
// owner's lock as writes do.
#include <string>

#include "varn/common/attribute_value.h"

namespace Core {

// Marks every class that produces attributes.
class AttributePublisher {
public:
    virtual ~AttributePublisher() = default;
};

class AttributeSubscriber {
public:
    virtual ~AttributeSubscriber() = default;
    // Stores the attribute under its name, replacing any of that name.
    virtual Common::pair<AttributeMap::iterator, bool> setAttribute(const Attribute& attribute) = 0;
    // Removes the attribute of that name; true when one was removed.
    virtual bool removeAttribute(const std::string& name) = 0;
};

class AttributeSource : public AttributeSubscriber {
public:
    AttributeSource() = default;
    AttributeSource(const AttributeSource& other) = default;
    AttributeSource& operator=(const AttributeSource& other);
    ~AttributeSource() override = default;

    Common::pair<AttributeMap::iterator, bool> setAttribute(const Attribute& attribute) override;
    bool removeAttribute(const std::string& name) override;

    void clearAttributes();
    // setAttribute for every attribute of the other source, in its name
    // order; attributes the other lacks stay.
    void assignAttributes(const AttributeSource& other);

    AttributeMap::iterator attributesBegin() { return attributes_.begin(); }
    AttributeMap::iterator attributesEnd() { return attributes_.end(); }
    AttributeMap::const_iterator attributesBegin() const { return attributes_.begin(); }
    AttributeMap::const_iterator attributesEnd() const { return attributes_.end(); }

    // A copy of the stored value; the empty text when the name is absent.
    AttributeValue getAttribute(const std::string& name) const;
    std::string getAttributeString(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    // The attribute exists and its text equals the text.
    bool hasAttributeValue(const std::string& name, const std::string& text) const;
    // Yes/no attributes: "ATTR_NAME_X" holds "ATTR_VALUE_X_TRUE" or
    // "ATTR_VALUE_X_FALSE". The value text after as many characters as the
    // name has plus one is compared with "_TRUE" or "_FALSE".
    bool isTrue(const std::string& name) const;
    bool isFalse(const std::string& name) const;

private:
    bool restAfterNameIs(const std::string& name, const char* suffix) const;

    AttributeMap attributes_;
};

}  // namespace Core
