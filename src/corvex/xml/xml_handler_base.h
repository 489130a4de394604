#pragma once
// One XML document held as an element tree: filled from a file or a text,
// queried by paths relative to the document element, serialised on demand.
// Base of the document handlers, which validate after every parse.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/xml/xml_handler_element.h"

namespace Xml {

class XmlHandlerBase : public Corvex::NonCopyable, public Corvex::PrintableInterface {
public:
    CORVEX_RUNTIME_EXCEPTION_FAMILY(XmlException, Corvex::RuntimeExceptionBase);
    CORVEX_RUNTIME_EXCEPTION(InvalidXmlFileException, XmlException,
                             "Path to XML file is invalid or file could not be read");
    CORVEX_RUNTIME_EXCEPTION(InvalidOrMissingTagException, XmlException, "A required tag in the XML data is missing");

    XmlHandlerBase() = default;
    ~XmlHandlerBase() override;

    // Parses the whole content of an open file, replacing the tree. A failed
    // parse leaves an empty tree.
    virtual void parse(FileManager::FileInterface& file);
    // Parses a text (up to its first zero byte), replacing the tree.
    virtual void parse(const std::string& text);
    // The largest document a file is read for: a package's documents and a
    // selection hold a few KiB.
    static constexpr std::uint64_t kLargestDocument = 4 * 1024 * 1024;
    // Parses a document held in memory, every byte of it as parse(file)
    // parses a file's (a zero byte is then no end but a fault of the
    // document), replacing the tree.
    virtual void parseBytes(std::string_view bytes);
    // Opens the file at the path for reading and parses it through
    // parse(file), so that a handler's validation runs. The file is opened
    // the safe way (FileHandler::openForReading): without waiting, only a
    // regular file of at most kLargestDocument bytes, and through a symbolic
    // link only with followLinks. InvalidXmlFileException, with the reason,
    // when it is refused.
    virtual void load(const std::string& path, bool followLinks = false);
    // Paths are relative to the document element: "/" is the document element.
    virtual XmlHandlerElement& getElement(std::string_view path) const;
    // A shallow view of the element found, valid as long as this document.
    virtual XmlHandlerElement getElementCopy(std::string_view path) const;

    // The whole document serialised (no XML declaration).
    std::string toString() const override;

private:
    mutable XmlHandlerElement root_;
};

}  // namespace Xml
