#include "corvex/xml/xml_handler_element.h"

#include <new>

#include "platform/module_objects.h"

namespace Xml {
namespace {

// Splits a path at "/" and drops empty components.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

const char kHex[] = "0123456789ABCDEF";

// Writes a text so that any XML reader reads back exactly these bytes:
// markup characters as entities, bytes of 80h and above as character
// references (the tree's texts hold one byte per character), line ends and
// tabs as references where a reader would otherwise normalise them. Control
// characters that XML cannot carry at all are written as "?".
void writeEscaped(std::string& out, const std::string& text, bool attribute) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        case '\r': out += "&#13;"; continue;
        case '\n': out += attribute ? "&#10;" : "\n"; continue;
        case '\t': out += attribute ? "&#9;" : "\t"; continue;
        default: break;
        }
        if (c >= 0x80) {
            out += "&#x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            out += ';';
        } else if (c < 0x20) {
            out += '?';
        } else {
            out += ch;
        }
    }
}

}  // namespace

// --- attributes ---------------------------------------------------------------

XmlHandlerElement::XmlHandlerAttribute::XmlHandlerAttribute(std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)) {}

std::string XmlHandlerElement::XmlHandlerAttribute::getName() const { return name_; }

std::string XmlHandlerElement::XmlHandlerAttribute::getValue() const { return value_; }

bool XmlHandlerElement::XmlHandlerAttribute::isNull() const { return name_.empty() && value_.empty(); }

// --- null objects ---------------------------------------------------------------

void XmlHandlerElement::NullElement::setName(const std::string&) {}

void XmlHandlerElement::NullElement::setValue(const std::string&) {}

XmlHandlerElement* XmlHandlerElement::NullElement::addElement(const std::string&, const std::string&) {
    return nullptr;
}

XmlHandlerElement::XmlHandlerAttribute* XmlHandlerElement::NullElement::addAttribute(const std::string&,
                                                                                     const std::string&) {
    return nullptr;
}

// Built on first use (at the latest when the first tree is queried), shared
// by every tree and thread, never changed and kept through the process exit:
// trees are still taken apart when the library unloads, after the process's
// exit handlers have run. Freed once the library has unloaded
// (platform::untilUnload).
XmlHandlerElement& XmlHandlerElement::nullElement() {
    static auto& instance = platform::untilUnload(new NullElement());
    return instance;
}

XmlHandlerElement::XmlHandlerAttribute& XmlHandlerElement::nullAttribute() {
    static auto& instance = platform::untilUnload(new NullAttribute());
    return instance;
}

// --- elements -------------------------------------------------------------------

XmlHandlerElement::XmlHandlerElement(std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)) {}

std::string XmlHandlerElement::toString() const { return toString(0); }

std::string XmlHandlerElement::toString(unsigned depth) const {
    std::string out;
    write(out, depth);
    return out;
}

namespace {

// Writes an element's start: the whole element when it holds a value or
// nothing at all, else its start tag. True when its children and end tag
// are still to be written.
bool writeStart(std::string& out, const std::string& name, const std::string& value,
                const XmlHandlerElement::AttributeList& attributes, bool hasChildren, unsigned depth) {
    out.append(depth, '\t');
    out += '<';
    out += name;
    if (!value.empty()) {
        // A value wins: attributes and children are not written.
        out += '>';
        writeEscaped(out, value, false);
        out += "</";
        out += name;
        out += ">\n";
        return false;
    }
    for (const XmlHandlerElement::XmlHandlerAttribute* attribute : attributes) {
        out += ' ';
        out += attribute->getName();
        out += "=\"";
        writeEscaped(out, attribute->getValue(), true);
        out += '"';
    }
    if (!hasChildren) {
        out += " />\n";
        return false;
    }
    out += ">\n";
    return true;
}

void writeEnd(std::string& out, const std::string& name, unsigned depth) {
    out.append(depth, '\t');
    out += "</";
    out += name;
    out += ">\n";
}

}  // namespace

void XmlHandlerElement::write(std::string& out, unsigned depth) const {
    // The open elements are kept in a list rather than on the call stack, so
    // that however deep a document nests, writing it needs no more stack.
    struct Open {
        const XmlHandlerElement* element;
        unsigned depth;
        std::size_t next;  // the child to write next
    };
    if (!writeStart(out, name_, value_, attributes_, !children_.empty(), depth)) return;
    std::vector<Open> open{{this, depth, 0}};
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.element->children_.size()) {
            writeEnd(out, top.element->name_, top.depth);
            open.pop_back();
            continue;
        }
        const XmlHandlerElement* child = top.element->children_[top.next++];
        const unsigned childDepth = top.depth + 1;
        if (writeStart(out, child->name_, child->value_, child->attributes_, !child->children_.empty(), childDepth)) {
            open.push_back({child, childDepth, 0});
        }
    }
}

std::string XmlHandlerElement::getName() const { return name_; }

std::string XmlHandlerElement::getValue() const { return value_; }

void XmlHandlerElement::setName(const std::string& name) { name_ = name; }

void XmlHandlerElement::setValue(const std::string& value) {
    value_ = value;
    valueAscii_ = true;
}

XmlHandlerElement* XmlHandlerElement::addElement(const std::string& name, const std::string& value) {
    XmlHandlerElement* child = nullptr;
    try {
        child = new XmlHandlerElement(name, value);
        children_.push_back(child);
    } catch (const std::bad_alloc&) {
        delete child;
        throw FailedAllocateMemoryException(__FILE__, __LINE__) << "Failed to create element " << name;
    }
    return child;
}

XmlHandlerElement::XmlHandlerAttribute* XmlHandlerElement::addAttribute(const std::string& name,
                                                                       const std::string& value) {
    XmlHandlerAttribute* attribute = nullptr;
    try {
        attribute = new XmlHandlerAttribute(name, value);
        attributes_.push_back(attribute);
    } catch (const std::bad_alloc&) {
        delete attribute;
        throw FailedAllocateMemoryException(__FILE__, __LINE__) << "Failed to create attribute " << name;
    }
    return attribute;
}

XmlHandlerElement& XmlHandlerElement::findChild(std::string_view name, unsigned index) const {
    for (XmlHandlerElement* child : children_) {
        if (child->name_ == name) {
            if (index == 0) return *child;
            --index;
        }
    }
    return nullElement();
}

XmlHandlerElement& XmlHandlerElement::getElement(std::string_view path, unsigned index) const {
    const auto parts = splitPath(path);
    if (parts.empty()) return const_cast<XmlHandlerElement&>(*this);
    const XmlHandlerElement* current = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current = &current->findChild(parts[i], 0);
    }
    return current->findChild(parts.back(), index);
}

XmlHandlerElement::XmlHandlerAttribute& XmlHandlerElement::getAttribute(std::string_view path) const {
    const auto parts = splitPath(path);
    if (parts.empty()) return nullAttribute();
    const XmlHandlerElement* owner = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        owner = &owner->findChild(parts[i], 0);
    }
    for (XmlHandlerAttribute* attribute : owner->attributes_) {
        if (attribute->getName() == parts.back()) return *attribute;
    }
    return nullAttribute();
}

XmlHandlerElement::AttributeList XmlHandlerElement::getAttributes() const { return attributes_; }

bool XmlHandlerElement::hasElement(std::string_view path, unsigned index) const {
    return !getElement(path, index).isNull();
}

bool XmlHandlerElement::hasAttribute(std::string_view path) const { return !getAttribute(path).isNull(); }

XmlHandlerElement::ElementList XmlHandlerElement::getChildren(std::string_view path) const {
    return getElement(path, 0).getChildren();
}

XmlHandlerElement::ElementList XmlHandlerElement::getChildren() const { return children_; }

std::string XmlHandlerElement::getElementValue(std::string_view path, unsigned index) const {
    return getElement(path, index).getValue();
}

std::string XmlHandlerElement::getAttributeValue(std::string_view path) const {
    return getAttribute(path).getValue();
}

void XmlHandlerElement::getElementValue(std::string_view path, unsigned index, std::string& value) const {
    value = getElementValue(path, index);
}

void XmlHandlerElement::getAttributeValue(std::string_view path, std::string& value) const {
    value = getAttributeValue(path);
}

void XmlHandlerElement::clear() {
    // Writes only what is there, so clearing the shared null element changes
    // nothing.
    if (!value_.empty()) value_.clear();
    if (!valueAscii_) valueAscii_ = true;
    for (XmlHandlerAttribute* attribute : attributes_) delete attribute;
    if (!attributes_.empty()) attributes_.clear();
    // The subtree is taken apart from a list rather than by recursion, so
    // that however deep a document nests, freeing it needs no more stack.
    ElementList pending;
    pending.swap(children_);
    while (!pending.empty()) {
        XmlHandlerElement* element = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), element->children_.begin(), element->children_.end());
        element->children_.clear();
        for (XmlHandlerAttribute* attribute : element->attributes_) delete attribute;
        element->attributes_.clear();
        delete element;
    }
}

bool XmlHandlerElement::isEmpty() const { return children_.empty() && attributes_.empty() && value_.empty(); }

bool XmlHandlerElement::isNull() const { return isEmpty() && name_.empty(); }

}  // namespace Xml
