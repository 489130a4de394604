// Feeds arbitrary bytes, as the short texts the product takes from outside,
// to their readers: a command line (one 16-bit unit per byte) to the
// splitter and, split, to the installer's option table; a firmware file
// name to the name's field decoder; and the lines of the input as a
// package folder's listing to the image finder.
//
// Splitting what joinCommandLine made gives the arguments back, and a line
// split, joined and split again splits the same; the option parser either
// refuses the arguments with its own exception or keeps operands that were
// arguments. A file name made from fields decodes to those fields, and the
// finder answers a listed ".fw" file that names no other kind of device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/image/firmware_file_finder.h"
#include "corvex/runtime/directory.h"
#include "corvex/runtime/option_parser.h"
#include "platform/process.h"
#include "platform/wide_host.h"
#include "../tests/support/memory_devices.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

std::u16string widenBytes(const std::string& text) {
    std::u16string wide;
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

void checkSplitting(const std::string& input) {
    const std::u16string line = widenBytes(input);
    const std::vector<std::u16string> split = platform::splitCommandLine(line);
    if (split.empty()) fail("a line split into nothing", input);
    if (!line.empty() && platform::splitCommandLine(platform::joinCommandLine(split)) != split)
        fail("a split line joined and split again differs", input);

    // The lines of the input as arguments. Argument 0 takes no escapes, so
    // one holding a quote cannot be written at all.
    std::vector<std::u16string> arguments;
    for (const std::string& text : lines(input)) arguments.push_back(widenBytes(text));
    if (arguments[0].find(u'"') == std::u16string::npos &&
        platform::splitCommandLine(platform::joinCommandLine(arguments)) != arguments)
        fail("joined arguments do not split back", input);
}

void checkOptions(const std::string& input) {
    using P = Corvex::OptionParser;
    P options;
    options.addOption('e', "rewrite", P::NO_ARGUMENT, "Rewrite");
    options.addOption('f', "force", P::NO_ARGUMENT, "Force");
    options.addOption("force-ignore-timeouts", P::NO_ARGUMENT, "Ignore timeouts");
    options.addOption('h', "help", P::NO_ARGUMENT, "Help");
    options.addOption('?', "", P::NO_ARGUMENT, "Help");
    options.addOption("api-verbose-log", P::REQUIRED_ARGUMENT, "");
    options.addOption('d', "", P::OPTIONAL_ARGUMENT, "Discovery");
    options.addOption('u', "", P::REQUIRED_ARGUMENT, "Selection");

    // As the library's entry hands them over: split, narrowed, each ending
    // at its first zero byte.
    std::vector<std::string> arguments;
    for (const std::u16string& wide : platform::splitCommandLine(widenBytes(input))) {
        const std::string narrow = platform::toAnsi(wide);
        arguments.push_back(narrow.substr(0, narrow.find('\0')));
    }
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    try {
        options.parse(static_cast<std::int32_t>(pointers.size()), pointers.data());
    } catch (const P::FailedParseException&) {
        return;
    }
    for (const std::string& operand : options.getOperands())
        if (std::find(arguments.begin() + 1, arguments.end(), operand) == arguments.end())
            fail("an operand that was no argument", input);
    if (options.isSet("api-verbose-log") &&
        std::find(arguments.begin() + 1, arguments.end(), "/api-verbose-log") == arguments.end())
        fail("a long option set that was not given", input);
}

std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

void checkFileName(const std::string& input) {
    const FirmwareFileFields fields = parseFirmwareFileName(input);
    for (const auto& [key, value] : fields) {
        if (key == 0 || value.find('\0') != std::string::npos) fail("a field holds a zero byte", input);
    }
    const auto version = fields.find('v');
    if (firmwareFileVersion(input) != (version == fields.end() ? std::string() : version->second))
        fail("the version is not the name's v field", input);

    // Fields made from the input's lines (first byte the key, the rest the
    // value), written as the package's tools write them.
    FirmwareFileFields expected;
    std::string name;
    for (const std::string& line : lines(input)) {
        if (line.empty() || line[0] == 0 || line.find('\0') != std::string::npos) continue;
        expected[line[0]] = line.substr(1);
        name += hexText(line) + "00";
    }
    for (const char* folder : {"", "C:\\package\\", "pkg/"}) {
        if (parseFirmwareFileName(folder + name + ".fw") != expected) fail("written fields read back otherwise", input);
    }
}

// A package folder whose entries are given.
class Listing : public FileManager::Directory {
public:
    explicit Listing(std::vector<std::string> names) : Directory("C:\\package"), names_(std::move(names)) {}
    void open() override { at_ = 0; }
    void close() override { at_ = names_.size(); }
    bool next(std::string& name) override {
        if (at_ >= names_.size()) {
            name.clear();
            return false;
        }
        name = names_[at_++];
        return true;
    }

private:
    std::vector<std::string> names_;
    std::size_t at_ = 0;
};

void checkFinder(const std::string& input) {
    // A folder's entries never hold a zero byte.
    std::vector<std::string> names;
    for (const std::string& line : lines(input))
        if (line.find('\0') == std::string::npos) names.push_back(line);
    // The storage interface builds its table of names once.
    static testsupport::MemoryStorageApi storage;
    testsupport::MemoryCtrl ctrl("ctrl", &storage);
    testsupport::MemorySep sep("sep", &storage, hal::DeviceBase::TypeSep);
    testsupport::MemoryDisk disk("disk", &storage);
    ctrl.productId = "0x3241";
    sep.productId = "A1B2";
    disk.productId = "ZM0480ABCD";
    const struct {
        const hal::DeviceBase* device;
        const char* kind;
    } devices[] = {{&ctrl, "ctrl"}, {&sep, "sep"}, {&disk, "disk"}, {nullptr, ""}};
    for (const auto& [device, kind] : devices) {
        Listing listing(names);
        std::string found;
        try {
            // The first name, read as a version, is the package's.
            found = findFirmwareFile(listing, device, names.empty() ? std::string() : names.front());
        } catch (const AmbiguousFirmwareFileException&) {
            // Files that fit alike and that the version does not tell apart.
            continue;
        }
        if (found.empty()) continue;
        const std::string prefix = "C:\\package\\";
        const std::string name = found.substr(std::min(found.size(), prefix.size()));
        if (found.compare(0, prefix.size(), prefix) != 0 || std::find(names.begin(), names.end(), name) == names.end())
            fail("the finder answered a file that was not listed", input);
        const FirmwareFileFields fields = parseFirmwareFileName(name);
        const auto type = fields.find('t');
        if (type != fields.end() && type->second != kind) fail("an image of another kind was found", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkSplitting(input);
    checkOptions(input);
    checkFileName(input);
    checkFinder(input);
    return 0;
}
