// Feeds arbitrary bytes to the simulated controller's Fenrik image reader
// and to the library's image dump, as they are and once more with the four
// CRCs made right (so that the reader's layout and instruction checks see
// the bytes too).
//
// An image the reader accepts must dump whole (no truncation), and the
// library's CRCs must agree with the reader's: recomputing them changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/storage/fenrik_reader.h"
#include "varn/commands/fenrik_builder.h"
#include "varn/commands/fenrik_format.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check(const std::uint8_t* bytes, std::size_t size) {
    const auto result = sim::storage::readFenrikImage(bytes, size);
    const std::string text = Fenrik::dump(bytes, size);
    if (!result.accepted()) {
        if (result.reason.empty()) fail("refusal without a reason");
        return;
    }
    const std::vector<std::uint8_t>& image = result.image.bytes;
    if (image.size() > size || result.image.data.size() > image.size()) fail("accepted image larger than its bytes");
    // The marker starts a line of its own; the hex rows' text column may show
    // the same letters when the image carries them.
    if (text.starts_with("<TRUNCATED>") || text.find("\n<TRUNCATED>") != std::string::npos)
        fail("accepted image dumps truncated");
    std::vector<std::uint8_t> resealed = image;
    if (!Ddff::updateChecksums(resealed.data(), resealed.size()) || resealed != image)
        fail("library CRCs disagree with the reader's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size);
    std::vector<std::uint8_t> sealed(data, data + size);
    if (Ddff::updateChecksums(sealed.data(), sealed.size())) check(sealed.data(), sealed.size());
    return 0;
}
