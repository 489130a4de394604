/*
 * Turns an XML document into a tree of nodes and answers lookups on it. Load reads the file whole
 * and passes the bytes to LoadText, which lets Expat call the TvkXmlParseState handlers: a start
 * tag adds a node and steps into it, an end tag steps back out, and text goes to the node the
 * state points at. A failed load discards the partial tree, and FindChild answers only after a
 * successful one. The reader owns the nodes, so pointers to them end with the next load or with
 * the reader.
 */
#include "corvex/legacy/tvk_xml_reader.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "corvex/legacy/package_file.h"
#include "corvex/legacy/str.h"
#include "platform/files.h"
#include "platform/wide_host.h"

// The wide function only reinterprets pointers, so a build with another character size would make
// every name and text unreadable.
static_assert(sizeof(XML_Char) == sizeof(char16_t), "Expat must be the 16-bit character build");

namespace {

const char16_t* wide(const XML_Char* text) { return reinterpret_cast<const char16_t*>(text); }

bool isWhiteSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool sameName(const std::u16string& a, const char16_t* b) { return b && a == b; }

}  // namespace

bool WideEqualsNoCase(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    return CStr(a).CompareNoCase(b) == 0;
}

// ---- CTvkXMLNode ------------------------------------------------------------

CTvkXMLNode::CTvkXMLNode(int type, std::u16string name) : m_type(type), m_name(std::move(name)) {}

CTvkXMLNode::~CTvkXMLNode() {
    // Children and sibling chains are deleted in a loop, not by recursion,
    // so that long lists cannot exhaust the stack.
    std::vector<CTvkXMLNode*> pending;
    // Clearing the link is what keeps the depth constant: when a node is deleted below, its own
    // destructor finds both links null and has nothing left to delete.
    auto take = [&pending](CTvkXMLNode*& link) {
        if (link) pending.push_back(link);
        link = nullptr;
    };
    take(m_firstChild);
    take(m_nextSibling);
    while (!pending.empty()) {
        CTvkXMLNode* node = pending.back();
        pending.pop_back();
        take(node->m_firstChild);
        take(node->m_nextSibling);
        delete node;
    }
}

const char16_t* CTvkXMLNode::GetAttribute(const char16_t* name) const {
    if (!name) return nullptr;
    for (const auto& [n, v] : m_attributes)
        if (n == name) return v.c_str();
    return nullptr;
}

// Child order decides which of several equal names is found. For children y, x1, x2 in the
// document the list is y, x2, x1, so a search for x returns x2; had x1 come first of all, it would
// be x1.
CTvkXMLNode* CTvkXMLNode::FindChildByName(const char16_t* name) const {
    for (CTvkXMLNode* c = m_firstChild; c; c = c->m_nextSibling)
        if (sameName(c->m_name, name)) return c;
    return nullptr;
}

void CTvkXMLNode::AddChild(CTvkXMLNode* child) {
    child->m_parent = this;
    if (!m_firstChild) {
        m_firstChild = child;
    } else {
        // The child's own sibling link is overwritten, so it must be a new node that heads no
        // list. With A and B present, adding C gives A, C, B.
        child->m_nextSibling = m_firstChild->m_nextSibling;
        m_firstChild->m_nextSibling = child;
    }
}

void CTvkXMLNode::AppendText(const char16_t* chunk, int length) {
    m_text.append(chunk, static_cast<std::size_t>(length));
    m_hasText = true;
}

// ---- Parse state and handlers ------------------------------------------------

struct TvkXmlParseState {
    XML_Parser parser = nullptr;
    // The node that receives new children. It starts at the root and is never null during the
    // parse.
    CTvkXMLNode* current = nullptr;
    // Neither a start tag nor an end tag resets this, so it can still point at the text node of a
    // child that has already ended.
    CTvkXMLNode* currentText = nullptr;
    // Cleared by text that begins with white space and by the end of a CDATA section; text then
    // stays ignored until the next start tag or CDATA section.
    std::uint8_t textAllowed = 1;
    std::uint8_t inCData = 0;
    // Set by each start tag, and cleared by the first chunk that does not begin with white space.
    std::uint8_t firstText = 0;
    bool outOfMemory = false;

    // Handlers are called from Expat's C code, which exceptions must not cross, so they catch
    // everything and end here. The flag lets LoadText tell this stop from a syntax error.
    void fail() {
        outOfMemory = true;
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<TvkXmlParseState*>(data);
        try {
            auto* node = new CTvkXMLNode(kXmlNodeElement, wide(name));
            // The node joins the tree before its attributes are copied, so that the tree already
            // owns it if a copy throws.
            s->current->AddChild(node);
            // Expat passes names and values in turn, ended by a null pointer, hence the step of
            // two.
            for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2)
                node->m_attributes.emplace_back(wide(a[0]), wide(a[1]));
            s->current = node;
            s->textAllowed = 1;
            s->firstText = 1;
        } catch (...) {
            s->fail();
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto* s = static_cast<TvkXmlParseState*>(data);
        // The root has no parent, so current cannot climb above it.
        if (s->current->m_parent) s->current = s->current->m_parent;
    }

    static void XMLCALL onCDataStart(void* data) {
        auto* s = static_cast<TvkXmlParseState*>(data);
        try {
            auto* node = new CTvkXMLNode(kXmlNodeText, u"#CDATA");
            s->current->AddChild(node);
            // Being current makes onText append to this node, and onCDataEnd steps back to the
            // enclosing element.
            s->current = node;
            s->textAllowed = 1;
            s->inCData = 1;
        } catch (...) {
            s->fail();
        }
    }

    static void XMLCALL onCDataEnd(void* data) {
        auto* s = static_cast<TvkXmlParseState*>(data);
        s->textAllowed = 0;
        s->inCData = 0;
        if (s->current->m_parent) s->current = s->current->m_parent;
    }

    static void XMLCALL onText(void* data, const XML_Char* chunk, int length) {
        auto* s = static_cast<TvkXmlParseState*>(data);
        if (length <= 0) return;
        const char16_t* text = wide(chunk);
        try {
            if (s->inCData) {
                s->current->AppendText(text, length);
            } else if (!s->textAllowed) {
                // ignored
            } else if (s->firstText) {
                // Take an element a holding a line break, then a child b with the text "hi", then
                // another line break. The first break switches text off, the start of b switches
                // it on again, "hi" makes a node, and the last break is dropped by the white space
                // test further down.
                if (isWhiteSpace(text[0])) {
                    s->textAllowed = 0;
                    return;
                }
                s->firstText = 0;
                // The text counts only as the element's first child; text
                // after a child element makes no node and is lost.
                if (s->current->m_firstChild) {
                    // Cleared so that later chunks of this text are not appended to an older text
                    // node.
                    s->currentText = nullptr;
                    return;
                }
                auto* node = new CTvkXMLNode(kXmlNodeText, u"#TEXT");
                node->AppendText(text, length);
                s->current->AddChild(node);
                s->currentText = node;
            } else {
                if (isWhiteSpace(text[0])) return;
                if (s->currentText) s->currentText->AppendText(text, length);
            }
        } catch (...) {
            s->fail();
        }
    }
};

// ---- CTvkXMLReader ------------------------------------------------------------

CTvkXMLReader::CTvkXMLReader() { Reset(); }

CTvkXMLReader::~CTvkXMLReader() { delete m_root; }

void CTvkXMLReader::Reset() {
    delete m_root;
    // Cleared before the allocation, so that a failure leaves a null root, which both loaders
    // report, and not a pointer to the deleted tree.
    m_root = nullptr;
    m_loaded = 0;
    try {
        m_root = new CTvkXMLNode(kXmlNodeElement, u"#DOCROOT");
    } catch (...) {
        m_root = nullptr;
    }
}

int CTvkXMLReader::Load(const char16_t* path) {
    Reset();
    if (!m_root) return kXmlLoadFailed;
    if (!path || !*path) return kXmlLoadOpenFailed;
    // Opened without waiting, judged on the open handle before a byte is
    // read (a regular file of at most a package file's size, never through
    // a symbolic link: package files are read from the package alone), and
    // read whole through that one open.
    platform::FileContents read =
        platform::readRegularFileWide(path, kLargestPackageFile, platform::FileLinks::NotFollowed);
    // A file that opened but was then refused, for instance as too large, counts as a read
    // failure; one that never opened counts as an open failure.
    if (!read.refusal.empty()) return read.opened ? kXmlLoadReadFailed : kXmlLoadOpenFailed;
    return LoadText(read.bytes);
}

int CTvkXMLReader::LoadText(const std::string& buffer) {
    Reset();
    if (!m_root) return kXmlLoadFailed;
    // XML_Parse takes the length as an int, which a larger size would not fit.
    if (buffer.size() > static_cast<std::size_t>(INT_MAX)) return kXmlLoadNotWellFormed;

    XML_Parser parser = XML_ParserCreate(reinterpret_cast<const XML_Char*>(m_encoding));
    if (!parser) return kXmlLoadFailed;
    TvkXmlParseState state;
    state.parser = parser;
    state.current = m_root;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &TvkXmlParseState::onStart, &TvkXmlParseState::onEnd);
    XML_SetCharacterDataHandler(parser, &TvkXmlParseState::onText);
    XML_SetCdataSectionHandler(parser, &TvkXmlParseState::onCDataStart, &TvkXmlParseState::onCDataEnd);
    // The whole document goes in as the final piece, so an empty buffer or an unclosed element is
    // an error at once.
    XML_Status status = XML_Parse(parser, buffer.data(), static_cast<int>(buffer.size()), XML_TRUE);
    XML_ParserFree(parser);

    // Tested before the status, because a parse stopped by fail also returns an error status and
    // would pass for a malformed document.
    if (state.outOfMemory) {
        Reset();
        return kXmlLoadFailed;
    }
    if (status != XML_STATUS_OK) {
        // A document that is not well-formed leaves an empty tree.
        Reset();
        return kXmlLoadNotWellFormed;
    }
    m_loaded = 1;
    return kXmlLoadOk;
}

CTvkXMLNode* CTvkXMLReader::FindChild(const CTvkXMLNode* parent, const char16_t* name, const char16_t* attributeName,
                                      const char16_t* attributeValue) const {
    if (!m_loaded || !m_root || !name) return nullptr;
    // The document element is itself a child of the root, so a lookup from null finds that element
    // and not its contents.
    if (!parent) parent = m_root;
    for (CTvkXMLNode* c = parent->m_firstChild; c; c = c->m_nextSibling) {
        if (!sameName(c->m_name, name)) continue;
        // The attribute filter applies only when both name and value are given; with one of them
        // null, the name alone decides.
        if (!attributeName || !attributeValue) return c;
        const char16_t* value = c->GetAttribute(attributeName);
        if (!value) return nullptr;  // the first child without the attribute ends the search
        if (WideEqualsNoCase(value, attributeValue)) return c;
    }
    return nullptr;
}
