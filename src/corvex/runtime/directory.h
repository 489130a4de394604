#pragma once
// Folder listings.
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/runtime/non_copyable.h"

namespace FileManager {

// Lists the entries of one folder in the order the Windows file system
// gives them: "." and ".." first, then the names ordered by their
// upper-cased bytes. Subfolders are listed too.
class Directory : public Corvex::NonCopyable {
public:
    explicit Directory(const char* path);
    virtual ~Directory();

    // Starts the listing; without entries (or without the folder) there is
    // no listing and next answers false.
    virtual void open();
    virtual void close();
    // The next entry's name; false (and an empty name) at the end.
    virtual bool next(std::string& name);

    void rewind();
    std::string getPath() const { return path_; }

private:
    std::string path_;
    std::int64_t handle_ = -1;  // index of the current entry, -1 without a listing
    bool firstHandedOut_ = false;
    std::vector<std::string> entries_;
};

}  // namespace FileManager
