#pragma once
// A log stream that also appends every formatted text to a file, and
// recreates the file with everything logged so far when it has vanished.
#include <atomic>
#include <cstdint>
#include <string>

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/non_copyable.h"

namespace Corvex {

template <class F, class M>
class FileLogStream : public SafeLogStreamBase<M>, public NonCopyable {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedOpenException, LogStreamBase::LogStreamException, "Failed to open stream");
    CORVEX_RUNTIME_EXCEPTION(FailedSetFileException, LogStreamBase::LogStreamException, "");
    CORVEX_RUNTIME_EXCEPTION(FailedAccessException, LogStreamBase::LogStreamException, "");

    // Without a file: output stays in memory until setFile.
    FileLogStream() : file_("", FileManager::ModeRead) { open("", false); }
    ~FileLogStream() override { file_.close(); }

    // Binds the stream to path: an existing file is appended to unless
    // overwrite is set (it is emptied then), a missing one is created. A
    // null or empty path leaves the stream without a file and answers false.
    // The file is opened the safe way (FileHandler::openForWriting): never
    // through a symbolic link, only a regular file, without waiting, and
    // created exclusively. Raises FailedOpenException, with the system's
    // reason or the refusal's, when it cannot be opened.
    virtual bool open(const char* path, bool overwrite) {
        file_.close();
        if (!path || !*path) {
            file_.setPath("");
            return false;
        }
        const std::string target = path;
        if (!file_.openForWriting(target.c_str(), overwrite) || !file_.isOpen()) {
            const std::string reason = file_.getLastErrorText();
            throw FailedOpenException(__FILE__, __LINE__)
                << "stream at <" << target << "> (" << (reason.empty() ? std::string("cannot be opened") : reason)
                << ")";
        }
        return true;
    }

    // open with path, or with the current path when path is null. The
    // stream starts afresh with the file it is bound to: no write failure
    // is remembered of an earlier one.
    virtual void setFile(const char* path, bool overwrite) {
        rethrowAs<FailedSetFileException>([&] {
            CORVEX_GUARDED(&this->mutex_) {
                const std::string current = file_.getPath();
                firstWriteFailure_.clear();
                open(path ? path : current.c_str(), overwrite);
            }
        });
    }

    // The bound file's path; empty without a file.
    std::string getFilePath() {
        std::string path;
        rethrowAs<FailedAccessException>([&] {
            CORVEX_GUARDED(&this->mutex_) { path = file_.getPath(); }
        });
        return path;
    }

    // Once set, a text the file does not take (a full disk, a file that
    // cannot be recreated) is lost to the file, still kept in memory, and
    // output goes on instead of raising FailedWriteException: a log line
    // that cannot be written must not stop the work it reports.
    void keepGoingOnWriteFailures(bool keepGoing) { keepGoing_.store(keepGoing); }
    // The first write failure since the stream was bound to its file (kept
    // whether or not output went on), its lines joined by ": "; empty when
    // every text was written.
    std::string getFirstWriteFailure() {
        std::string failure;
        rethrowAs<FailedAccessException>([&] {
            CORVEX_GUARDED(&this->mutex_) { failure = firstWriteFailure_; }
        });
        return failure;
    }

    std::int32_t output(const std::string& text) override {
        try {
            rethrowAs<LogStreamBase::FailedWriteException>([&] {
                CORVEX_GUARDED(&this->mutex_) { outputLocked(text); }
            });
        } catch (const LogStreamBase::FailedWriteException& failure) {
            keepFailure(failure.what());
            if (!keepGoing_.load()) throw;
        }
        return static_cast<std::int32_t>(text.size());
    }

private:
    void keepFailure(std::string text) {
        for (std::size_t at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at)) {
            text.replace(at, 2, ": ");
        }
        if (text.empty()) text = "unknown failure";
        CORVEX_GUARDED(&this->mutex_) {
            if (firstWriteFailure_.empty()) firstWriteFailure_ = text;
        }
    }

    // Writes data whole to the file, which must be open and still on disk.
    bool writeToFile(const std::string& data) {
        if (!file_.isOpen() || !file_.exists()) return false;
        return file_.write(data.data(), static_cast<std::int32_t>(data.size())) ==
               static_cast<std::int32_t>(data.size());
    }

    void outputLocked(const std::string& text) {
        const std::string formatted = this->formatText(text);
        this->append(formatted);
        const std::string path = file_.getPath();
        if (path.empty() || writeToFile(formatted)) return;
        // The file vanished or refused the write: open it again (created
        // when missing) and write the whole history into it.
        open(path.c_str(), false);
        if (!writeToFile(this->kept_)) {
            // The system's reason (a full disk) when it gave one.
            const std::string reason = file_.getLastErrorText();
            throw LogStreamBase::FailedWriteException(__FILE__, __LINE__)
                << (reason.empty() ? std::string("File no longer exists or is not writable") : reason);
        }
    }

    F file_;
    std::atomic<bool> keepGoing_{false};
    std::string firstWriteFailure_;  // guarded by the stream's mutex
};

}  // namespace Corvex
