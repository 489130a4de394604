// Feeds arbitrary bytes, as the reply of a disk's class driver or of its
// logical unit, to the disk layer's decoders: the device id descriptor walk,
// the device identification page walk, the device descriptor's texts and
// the drive layout's entries.
//
// Nothing may be read outside the bytes given (the sanitizers watch a buffer
// of exactly their size); every partition decoded lies in an entry that came
// back whole, and no text grows beyond the reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "varn/sysmod/disk_discovery.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Interface::SysMod;
    using namespace Interface::SysMod::Discovery;
    std::vector<std::uint8_t> bytes(data, data + size);

    if (deviceIdentifierFromIdDescriptor(bytes.data(), bytes.size()).size() > 2 * size) fail("identifier beyond the reply");
    if (deviceIdentifierFromVpdPage(bytes.data(), bytes.size()).size() > 2 * size) fail("designator beyond the page");

    DeviceAddressFields fields;
    readDeviceDescriptor(bytes.data(), bytes.size(), fields);
    if (fields[FieldSerialNumber].size() > size || fields[FieldProduct].size() > 2 * size + 8)
        fail("descriptor text beyond the reply");

    Common::list<DiskExtentInfo> extents;
    unsigned count = decodeDriveLayout(bytes.data(), bytes.size(), extents);
    if (count != extents.size()) fail("count and list differ");
    if (size < 48 ? count != 0 : count > (size - 48) / 144) fail("more partitions than entries came back");
    for (const DiskExtentInfo& e : extents)
        if (e.length == 0 || e.length > 0x7FFFFFFFFFFFFFFFull) fail("a partition without length");
    return 0;
}
