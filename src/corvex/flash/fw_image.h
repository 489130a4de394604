#pragma once
// A firmware image file read whole into memory, handed as bytes and a
// length to the flash operations.
//
// The file is read on the first getData or getSize. A file that is missing,
// unreadable, empty, cut short, not a regular file or larger than the image
// may be leaves no bytes (null) and size 0, without an exception; every
// later getData or getSize tries to read it again.
//
// The file is opened once per read, without waiting (a named pipe opens at
// once and is refused), judged on that open handle (its kind and size) and
// read through it, so the bytes are those of the file that was looked at.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"

class ImageOperator;

class ImageInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedReadImageException, Corvex::RuntimeExceptionBase,
                             "Failed to read image into memory");
    CORVEX_RUNTIME_EXCEPTION(FailedImageOperatorException, Corvex::RuntimeExceptionBase, "Operation on image failed");

    virtual ~ImageInterface() = default;
    // The image bytes, or null.
    virtual const std::uint8_t* getData() = 0;
    virtual std::uint64_t getSize() = 0;
    // Replaces the bytes by the operator's result and returns them; null,
    // with the bytes kept, when the operator gives nothing.
    virtual const std::uint8_t* applyOperator(ImageOperator& imageOperator) = 0;
};

namespace Corvex {

// File is the file handler type (FileManager::FileHandler).
template <class File>
class FwImage : public ImageInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase,
                             "Failed to allocate memory for FW image");

    // Reads nothing yet. A file of more than largest bytes is not read:
    // nothing is allocated for it.
    explicit FwImage(const std::string& path, std::uint64_t largest = UINT64_MAX);
    // The same over a file the caller opened already (platform's
    // openFileForReading), which the image takes over and reads first, in
    // place of opening the path again; it is closed once read.
    FwImage(const std::string& path, std::FILE* opened, std::uint64_t largest);
    ~FwImage() override;
    FwImage(const FwImage&) = delete;
    FwImage& operator=(const FwImage&) = delete;

    const std::uint8_t* getData() override;
    std::uint64_t getSize() override;
    const std::uint8_t* applyOperator(ImageOperator& imageOperator) override;

private:
    void readImage();
    void load();

    File file_;
    std::FILE* opened_ = nullptr;  // owned until the first read takes it
    std::uint64_t largest_;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace Corvex
