/*
 * Reads a folder's names in open and hands them out one by one through next. handle_ indexes the
 * current name, and firstHandedOut_ tells whether next must step on first.
 */
#include "corvex/runtime/directory.h"

#include "corvex/runtime/file_handler.h"
#include "platform/files.h"

namespace FileManager {

Directory::Directory(const char* path) : path_(path ? path : "") { open(); }

Directory::~Directory() { close(); }

void Directory::open() {
    close();
    // The folder the pattern "<path>\*" searches.
    const std::string folder = toNativePath(path_);
    for (auto& entry : platform::listDirectory(folder.empty() ? "\\" : folder))
        entries_.push_back(std::move(entry.name));
    handle_ = entries_.empty() ? -1 : 0;
}

void Directory::close() {
    entries_.clear();
    handle_ = -1;
    firstHandedOut_ = false;
}

bool Directory::next(std::string& name) {
    name.clear();
    if (handle_ < 0) return false;
    if (firstHandedOut_) {
        // With two entries handle_ goes 0, then 1; the third call finds 1 + 1 >= 2 and ends
        // without moving, so later calls answer false too.
        if (static_cast<std::size_t>(handle_) + 1 >= entries_.size()) return false;
        ++handle_;
    }
    firstHandedOut_ = true;
    name = entries_[static_cast<std::size_t>(handle_)];
    return true;
}

void Directory::rewind() {
    close();
    open();
}

}  // namespace FileManager
