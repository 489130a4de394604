// Feeds arbitrary bytes, as a driver INF file of the package, to its
// readers: the platform layer's INF reader, the legacy installer's INF
// handling (version, the copy, service and software sections, the
// destination folders, the service name and start type, and the service
// and software-settings installation on a simulated machine), and the
// simulator's own INF reader.
//
// Section names are listed once each and every listed section is found;
// a line lookup answers the first line of its key. An ASCII file reads the
// same in the platform layer and the simulator (both follow the setup API's
// rules). Names handed out through a caller's buffer stay inside the size
// given, and the legacy installer's section lists name sections of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include "corvex/legacy/inf.h"
#include "platform/inf_file.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_file.h"
#include "sim/machine.h"
#include "sim/setup/inf_text.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

const std::filesystem::path& inputFile() { return scratchFile("inf_file_fuzz", ".inf"); }

// Where the input is written for the readers that take a path.
const std::u16string& inputPath() {
    static const std::u16string path = platform::fromUtf8(inputFile().string());
    return path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(inputFile().string().c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) fail("cannot write the input", "");
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void checkPlatformReader(const platform::InfFile& inf, const std::string& input) {
    const std::vector<std::u16string> names = inf.sectionNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (platform::equalsNoCase(names[i], names[j])) fail("a section listed twice", input);
        const std::vector<platform::InfLine>* lines = inf.section(names[i]);
        if (!lines) fail("a listed section is not found", input);
        for (const platform::InfLine& line : *lines) {
            if (line.key.empty() && line.fields.empty()) fail("an empty line kept", input);
            const platform::InfLine* first = inf.findLine(names[i], line.key);
            if (!first || !platform::equalsNoCase(first->key, line.key)) fail("a line's key is not found", input);
            for (std::size_t field = 0; field <= line.fields.size(); ++field) {
                std::int64_t value = 0;
                if (InfIntField(line, field, value) && (value > 0xFFFFFFFFLL || value < -0xFFFFFFFFLL))
                    fail("a number field beyond 32 bits", input);
            }
        }
    }
}

// Both readers follow the same rules; for ASCII text they must agree.
void compareWithSimulator(const platform::InfFile& inf, const std::string& input) {
    const sim::setup::InfText text = sim::setup::InfText::parse(input);
    if (!isAscii(input)) return;
    for (const std::u16string& name : inf.sectionNames()) {
        const std::vector<platform::InfLine>& lines = *inf.section(name);
        const std::vector<sim::setup::InfLine>* simLines = text.section(platform::narrow(name));
        if (!simLines || simLines->size() != lines.size()) fail("the simulator reads other sections", input);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const sim::setup::InfLine& simLine = (*simLines)[i];
            if (platform::narrow(lines[i].key) != simLine.key || lines[i].fields.size() != simLine.fields.size())
                fail("the simulator reads another line", input);
            for (std::size_t f = 0; f < simLine.fields.size(); ++f)
                if (platform::narrow(lines[i].fields[f]) != simLine.fields[f])
                    fail("the simulator reads another field", input);
        }
    }
}

bool isSection(const platform::InfFile& inf, const CStr& name) { return inf.section(name.str()) != nullptr; }

void checkLegacy(const platform::InfFile& inf, const std::string& input) {
    CInf legacy(inputPath().c_str());
    if (!legacy.IsOpen()) fail("the legacy reader does not open the file", input);
    for (const auto* list : {&legacy.GetCopySections(), &legacy.GetServiceSections(), &legacy.GetSoftwareSections()})
        for (const CStr& name : *list)
            if (!isSection(inf, name)) fail("a section list names no section", input);
    (void)legacy.GetSignature();
    (void)legacy.GetClass();
    (void)legacy.GetClassGuid();

    std::vector<const char16_t*> sections{nullptr};
    const std::vector<std::u16string> names = inf.sectionNames();
    for (const std::u16string& name : names) sections.push_back(name.c_str());
    for (const char16_t* section : sections) {
        for (std::uint32_t size : {1u, 4u, 256u}) {
            std::vector<char16_t> buffer(size + 8, u'#');
            const int found = legacy.GetServiceName(section, buffer.data(), size);
            for (std::size_t i = size; i < buffer.size(); ++i)
                if (buffer[i] != u'#') fail("a service name written beyond the buffer", input);
            if (found && std::char_traits<char16_t>::find(buffer.data(), size, u'\0') == nullptr)
                fail("a service name without its end", input);
        }
        std::uint32_t start = 0;
        (void)legacy.GetServiceStartType(section, &start);
        CStr folder;
        (void)legacy.GetDestinationDir(section, folder);
    }
    for (const auto& [key, folder] : legacy.GetDestinationDirs())
        if (folder.IsEmpty()) fail("a destination without a folder", input);

    // The installation steps that change nothing but the simulated
    // machine's registry and services.
    std::string error;
    auto machine = sim::Machine::fromJson("{}", error);
    if (!machine) fail("the machine does not load", error);
    platform::useSimulatedMachine(machine);
    for (const CStr& name : legacy.GetServiceSections()) (void)legacy.InstallServices(name.GetString());
    for (const CStr& name : legacy.GetSoftwareSections()) (void)legacy.InstallSoftwareSettings(name.GetString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    writeInput(data, size);
    platform::InfFile inf;
    if (!inf.load(inputPath())) fail("the platform reader does not read the file", input);
    checkPlatformReader(inf, input);
    compareWithSimulator(inf, input);
    checkLegacy(inf, input);
    return 0;
}
