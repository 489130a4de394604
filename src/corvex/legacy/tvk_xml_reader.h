#pragma once
// The legacy XML reader: a whole file parsed by Expat into a tree of
// CTvkXMLNode, with simple lookups.
//
// Its tree has its own rules, which the package readers depend on:
// - a new child goes first when its parent has none, otherwise directly
//   after the first child, so children A, B, C, D are listed A, D, C, B;
// - an element's text becomes its first child only when it comes before any
//   child element, and a text that begins with white space is dropped
//   (so indentation makes no nodes); a later chunk of text is appended to
//   the element's text node, or to the text node last made, which may be a
//   child's;
// - a CDATA section is a text node named "#CDATA" that keeps every character.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Load results.
enum : int {
    kXmlLoadOk = 0,
    kXmlLoadFailed = 1,       // no root, or memory ran out while loading
    kXmlLoadOpenFailed = 3,
    kXmlLoadReadFailed = 4,
    kXmlLoadNotWellFormed = 5,
};

enum : int {
    kXmlNodeBuilding = -1,
    kXmlNodeElement = 0,
    kXmlNodeText = 1,
};

class CTvkXMLNode {
public:
    CTvkXMLNode(int type, std::u16string name);
    virtual ~CTvkXMLNode();  // deletes the children and the following siblings
    CTvkXMLNode(const CTvkXMLNode&) = delete;
    CTvkXMLNode& operator=(const CTvkXMLNode&) = delete;

    int GetType() const { return m_type; }
    const char16_t* GetName() const { return m_name.c_str(); }
    // The value of the first attribute of that name (exact), or null.
    const char16_t* GetAttribute(const char16_t* name) const;
    int GetAttributeCount() const { return static_cast<int>(m_attributes.size()); }
    // The text of a text node, or null.
    const char16_t* GetText() const { return m_hasText ? m_text.c_str() : nullptr; }
    // The first child of that name (exact) in child order, or null.
    CTvkXMLNode* FindChildByName(const char16_t* name) const;

    CTvkXMLNode* GetFirstChild() const { return m_firstChild; }
    CTvkXMLNode* GetNextSibling() const { return m_nextSibling; }
    CTvkXMLNode* GetParent() const { return m_parent; }

private:
    friend class CTvkXMLReader;
    friend struct TvkXmlParseState;

    void AddChild(CTvkXMLNode* child);
    void AppendText(const char16_t* chunk, int length);

    int m_type;
    std::u16string m_name;
    std::vector<std::pair<std::u16string, std::u16string>> m_attributes;
    std::u16string m_text;
    bool m_hasText = false;
    CTvkXMLNode* m_nextSibling = nullptr;  // owned
    CTvkXMLNode* m_firstChild = nullptr;   // owned
    CTvkXMLNode* m_parent = nullptr;
};

class CTvkXMLReader {
public:
    CTvkXMLReader();
    virtual ~CTvkXMLReader();
    CTvkXMLReader(const CTvkXMLReader&) = delete;
    CTvkXMLReader& operator=(const CTvkXMLReader&) = delete;

    // Resets the reader and loads the file; a kXmlLoad* result.
    int Load(const char16_t* path);
    // Resets the reader and loads a document held in memory, every byte of
    // it, as Load loads a file's; a kXmlLoad* result.
    int LoadText(const std::string& bytes);

    // The first child of parent (null: the root) named name; with an
    // attribute name and value, the first such child whose attribute equals
    // the value without regard to case — a child of that name lacking the
    // attribute ends the search with null. Null when not loaded.
    CTvkXMLNode* FindChild(const CTvkXMLNode* parent, const char16_t* name, const char16_t* attributeName = nullptr,
                           const char16_t* attributeValue = nullptr) const;

    bool IsLoaded() const { return m_loaded != 0; }
    CTvkXMLNode* GetRoot() const { return m_root; }

private:
    void Reset();

    CTvkXMLNode* m_root = nullptr;
    const char16_t* m_encoding = nullptr;  // always null: the parser detects the encoding
    std::uint8_t m_loaded = 0;
};

// Equal without regard to letter case (null never equals).
bool WideEqualsNoCase(const char16_t* a, const char16_t* b);
