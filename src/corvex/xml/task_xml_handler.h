#pragma once
// The package's optional TASK document: whether the package may be
// installed while the operating system runs, and the restriction rule with
// its description. Starts from a built-in document that allows online
// installation and restricts nothing; a parsed TASK file replaces it.
#include <string>

#include "corvex/xml/xml_handler_base.h"

namespace Corvex {

class TaskXmlHandler : public Xml::XmlHandlerBase {
public:
    CORVEX_RUNTIME_EXCEPTION(AmbiguousTagException, XmlException,
                             "A tag the TASK XML may hold once stands twice: it is not clear which one holds");

    // The document in force when the package carries no TASK file.
    static const char* const kDefaultDocument;

    TaskXmlHandler();
    ~TaskXmlHandler() override = default;

    // Parse, then check that the online capability is stated.
    void parse(FileManager::FileInterface& file) override;
    void parse(const std::string& text) override;

    // True when the online capability's first word is "yes" in any case.
    bool canRunOnline() const;

private:
    void validate() const;
};

}  // namespace Corvex
