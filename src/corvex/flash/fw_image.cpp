#include "corvex/flash/fw_image.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "corvex/flash/decoder.h"
#include "corvex/runtime/file_handler.h"

namespace Corvex {

template <class File>
FwImage<File>::FwImage(const std::string& path, std::uint64_t largest)
    : file_(path.c_str(), FileManager::ModeRead | FileManager::ModeBinary), largest_(largest) {}

template <class File>
FwImage<File>::~FwImage() {
    data_.reset();
}

template <class File>
const std::uint8_t* FwImage<File>::getData() {
    if (!data_) readImage();
    return data_.get();
}

template <class File>
std::uint64_t FwImage<File>::getSize() {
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
        file_.close();
    } catch (...) {
        size_ = 0;
        data_.reset();
        file_.close();
        throw;
    }
}

template <class File>
void FwImage<File>::load() {
    if (!file_.open(nullptr, -1)) throw FailedReadImageException(__FILE__, __LINE__) << file_.getPath();
    const auto total = file_.size();
    if (total < 0) throw FailedReadImageException(__FILE__, __LINE__) << file_.getPath();
    // Refused before anything is allocated for it.
    if (static_cast<std::uint64_t>(total) > largest_) {
        throw FailedReadImageException(__FILE__, __LINE__) << file_.getPath();
    }
    size_ = static_cast<std::uint64_t>(total);
    if (size_ != 0) {
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size_]());
        if (!bytes) throw FailedAllocMemoryException(__FILE__, __LINE__);
        data_ = std::move(bytes);
        file_.rewind();
        // One read for any image the file handler can take in one call.
        constexpr std::uint64_t kMostPerRead = 0x40000000;
        for (std::uint64_t done = 0; done < size_;) {
            const auto want = static_cast<std::int32_t>(std::min(kMostPerRead, size_ - done));
            const auto got = file_.read(reinterpret_cast<char*>(data_.get() + done), want);
            if (got != want) throw FailedReadImageException(__FILE__, __LINE__) << file_.getPath();
            done += static_cast<std::uint64_t>(got);
        }
    }
    file_.close();
}

template <class File>
const std::uint8_t* FwImage<File>::applyOperator(ImageOperator& imageOperator) {
    if (!data_) readImage();
    if (!data_) return nullptr;
    std::unique_ptr<std::uint8_t[]> result;
    std::uint64_t length = size_;
    try {
        result = imageOperator.apply(data_.get(), length);
        if (!result || length == 0) throw FailedImageOperatorException(__FILE__, __LINE__);
    } catch (const std::exception&) {
        // The image keeps its bytes.
        return nullptr;
    }
    data_ = std::move(result);
    size_ = length;
    return data_.get();
}

template class FwImage<FileManager::FileHandler>;

}  // namespace Corvex
