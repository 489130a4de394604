/*
 * Loads a firmware file into memory on first use and keeps the bytes until the image goes or an
 * operator replaces them. getData, getSize and applyOperator call readImage while there are no
 * bytes; it clears the state, runs load and turns a standard exception from load into an empty
 * image. load therefore throws freely, even with the buffer half filled.
 */
#include "corvex/flash/fw_image.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "corvex/flash/decoder.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/files.h"

namespace Corvex {

namespace {

// Closes a file of the platform's openers when it goes.
struct ClosedFile {
    void operator()(std::FILE* file) const {
        if (file) platform::closeFile(file);
    }
};
using OpenFile = std::unique_ptr<std::FILE, ClosedFile>;

}  // namespace

template <class File>
FwImage<File>::FwImage(const std::string& path, std::uint64_t largest)
    : file_(path.c_str(), FileManager::ModeRead | FileManager::ModeBinary), largest_(largest) {}

template <class File>
FwImage<File>::FwImage(const std::string& path, std::FILE* opened, std::uint64_t largest)
    : file_(path.c_str(), FileManager::ModeRead | FileManager::ModeBinary), opened_(opened), largest_(largest) {}

template <class File>
FwImage<File>::~FwImage() {
    data_.reset();
    // Closes a file that was handed over but never read; after a read opened_ is null and nothing
    // happens here.
    OpenFile unread(opened_);
}

template <class File>
const std::uint8_t* FwImage<File>::getData() {
    if (!data_) readImage();
    return data_.get();
}

template <class File>
std::uint64_t FwImage<File>::getSize() {
    // The test is on the bytes, not on the size, so an empty file, which leaves data_ null, is
    // read again on each call.
    if (!data_) readImage();
    return size_;
}

template <class File>
void FwImage<File>::readImage() {
    size_ = 0;
    data_.reset();
    try {
        load();
    } catch (const std::exception&) {
        // A file that cannot be read leaves no bytes; the caller sees null.
        size_ = 0;
        data_.reset();
    } catch (...) {
        // Other exceptions are passed on, but the state is cleared first so that a half-filled
        // buffer is never taken for an image.
        size_ = 0;
        data_.reset();
        throw;
    }
}

template <class File>
void FwImage<File>::load() {
    const std::string path = file_.getPath();
    const std::string shown = Corvex::escapeControlCharacters(path);
    // The file handed over, or else the path opened anew; either way this
    // one handle is all that is looked at and read.
    OpenFile file(opened_ ? opened_ : platform::openFileForReading(FileManager::toNativePath(path)));
    // The local handle owns the file from here on; keeping the pointer would close the file a
    // second time in the destructor. A later read opens the path instead.
    opened_ = nullptr;
    if (!file) throw FailedReadImageException(__FILE__, __LINE__) << shown;
    const platform::FileFacts facts = platform::openFileFacts(file.get());
    if (facts.kind != platform::FileKind::Regular) {
        throw FailedReadImageException(__FILE__, __LINE__) << shown << " is not a regular file";
    }
    // Refused before anything is allocated for it.
    if (facts.size > largest_) throw FailedReadImageException(__FILE__, __LINE__) << shown;
    size_ = facts.size;
    if (size_ != 0) {
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size_]());
        if (!bytes) throw FailedAllocMemoryException(__FILE__, __LINE__);
        data_ = std::move(bytes);
        // Reads go in pieces of at most 1 GiB: a file of 2.5 GiB takes three, of 1, 1 and 0.5 GiB.
        // A piece that comes back short means the file ended early or failed, and the whole image
        // is given up.
        constexpr std::uint64_t kMostPerRead = 0x40000000;
        for (std::uint64_t done = 0; done < size_;) {
            const auto want = static_cast<std::size_t>(std::min(kMostPerRead, size_ - done));
            const std::size_t got = std::fread(data_.get() + done, 1, want, file.get());
            if (got != want) throw FailedReadImageException(__FILE__, __LINE__) << shown;
            done += got;
        }
    }
}

template <class File>
const std::uint8_t* FwImage<File>::applyOperator(ImageOperator& imageOperator) {
    if (!data_) readImage();
    if (!data_) return nullptr;
    std::unique_ptr<std::uint8_t[]> result;
    std::uint64_t length = size_;
    try {
        // length goes in as the current size and is taken as the new one afterwards. The result is
        // held apart until it has been checked, so a failure leaves data_ and size_ untouched.
        result = imageOperator.apply(data_.get(), length);
        if (!result || length == 0) throw FailedImageOperatorException(__FILE__, __LINE__);
    } catch (const std::exception&) {
        // The image keeps its bytes.
        return nullptr;
    }
    // Frees the old bytes: a pointer from an earlier getData is no longer valid after this.
    data_ = std::move(result);
    size_ = length;
    return data_.get();
}

// The member bodies live in this source file, so each handler type used with FwImage needs its
// instantiation here.
template class FwImage<FileManager::FileHandler>;

}  // namespace Corvex
