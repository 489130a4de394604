#pragma once
// In-memory XML element tree, addressed by slash-separated paths.
//
// Lookups never fail: a path that names nothing yields the shared null
// element or null attribute, whose name and value are empty, so queries can
// be chained and the result tested afterwards. An element holds either text
// or child elements, never both.
//
// Children and attributes are owned by their element but freed only by
// clear(), never by the destructor: copying an element gives a shallow view
// that shares the source's children and attributes. The owner of a tree calls
// clear() on its root before destroying it.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/runtime/runtime_exception_base.h"

namespace Xml {

class XmlHandlerElement : public Corvex::PrintableInterface {
public:
    class XmlHandlerAttribute {
    public:
        XmlHandlerAttribute() = default;
        XmlHandlerAttribute(std::string name, std::string value);
        virtual ~XmlHandlerAttribute() = default;
        virtual std::string getName() const;
        virtual std::string getValue() const;
        virtual bool isNull() const;

    private:
        std::string name_;
        std::string value_;
    };

    class NullElement;
    class NullAttribute;

    CORVEX_RUNTIME_EXCEPTION(FailedAllocateMemoryException, Corvex::RuntimeExceptionBase,
                             "Failed to allocate memory for XML object");

    using ElementList = std::vector<XmlHandlerElement*>;
    using AttributeList = std::vector<XmlHandlerAttribute*>;

    XmlHandlerElement() = default;
    XmlHandlerElement(std::string name, std::string value);
    XmlHandlerElement(const XmlHandlerElement&) = default;
    XmlHandlerElement& operator=(const XmlHandlerElement&) = default;

    ~XmlHandlerElement() override = default;
    // The element and its subtree as XML text, at depth 0.
    std::string toString() const override;

    virtual std::string getName() const;
    virtual std::string getValue() const;
    virtual void setName(const std::string& name);
    virtual void setValue(const std::string& value);
    // Creates and appends a child (no children, no attributes) and returns it.
    virtual XmlHandlerElement* addElement(const std::string& name, const std::string& value);
    // Creates and appends an attribute and returns it.
    virtual XmlHandlerAttribute* addAttribute(const std::string& name, const std::string& value);
    // The index applies to the last path component; every earlier one takes
    // the first child of that name. An empty path is the element itself.
    virtual XmlHandlerElement& getElement(std::string_view path, unsigned index = 0) const;
    virtual XmlHandlerAttribute& getAttribute(std::string_view path) const;
    virtual AttributeList getAttributes() const;
    virtual bool hasElement(std::string_view path, unsigned index = 0) const;
    virtual bool hasAttribute(std::string_view path) const;
    virtual ElementList getChildren(std::string_view path) const;
    virtual ElementList getChildren() const;
    virtual std::string getElementValue(std::string_view path, unsigned index = 0) const;
    virtual std::string getAttributeValue(std::string_view path) const;
    // Empties the value, clears and deletes every child, deletes every
    // attribute. The name stays.
    virtual void clear();
    virtual bool isEmpty() const;
    virtual bool isNull() const;
    virtual void getElementValue(std::string_view path, unsigned index, std::string& value) const;
    virtual void getAttributeValue(std::string_view path, std::string& value) const;

    // The serialised subtree at the given depth (one tab per level).
    std::string toString(unsigned depth) const;

    // Where the parser found the element: the line of its start tag, from
    // 1; 0 for an element built otherwise.
    unsigned long getLine() const { return line_; }
    // False when the document wrote the value with a character beyond
    // ASCII: the value keeps one byte of each character, which no longer
    // tells what the document said.
    bool isValueAscii() const { return valueAscii_; }

    // The shared null objects.
    static XmlHandlerElement& nullElement();
    static XmlHandlerAttribute& nullAttribute();

private:
    friend class XmlHandlerParser;  // appends character data in place, notes lines

    XmlHandlerElement& findChild(std::string_view name, unsigned index) const;
    void write(std::string& out, unsigned depth) const;

    std::string name_;
    std::string value_;
    ElementList children_;
    AttributeList attributes_;
    unsigned long line_ = 0;
    bool valueAscii_ = true;
};

class XmlHandlerElement::NullElement : public XmlHandlerElement {
public:
    void setName(const std::string& name) override;
    void setValue(const std::string& value) override;
    XmlHandlerElement* addElement(const std::string& name, const std::string& value) override;
    XmlHandlerAttribute* addAttribute(const std::string& name, const std::string& value) override;
};

class XmlHandlerElement::NullAttribute : public XmlHandlerElement::XmlHandlerAttribute {};

// Typed reads: the text found by path, extracted into T with the ordinary
// formatted extraction. For T = std::string that is the first
// whitespace-delimited word (empty for an empty or blank text).
template <typename T>
T getElementValueAs(const XmlHandlerElement& element, std::string_view path, unsigned index = 0) {
    std::istringstream in(element.getElementValue(path, index));
    T value{};
    in >> value;
    return value;
}

template <typename T>
T getAttributeValueAs(const XmlHandlerElement& element, std::string_view path) {
    std::istringstream in(element.getAttributeValue(path));
    T value{};
    in >> value;
    return value;
}

}  // namespace Xml
