#pragma once
// The component's single logging front: printf-style messages routed by a
// level mask to the setup log (function stream), the component log (file
// stream) and two in-memory streams; and the per-category result counters
// with their summary lines.
#include <cstdarg>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/file_log_stream.h"
#include "corvex/runtime/function_log_stream.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/output_log_stream.h"
#include "corvex/runtime/print_interface.h"

namespace Corvex {

class ComponentLogger : public NonCopyable {
public:
    // Level mask bits of log.
    enum : std::int32_t {
        SetupLog = 0x01,        // function stream
        ComponentLog = 0x02,    // file stream
        FirstMemory = 0x04,     // first in-memory stream
        SecondMemory = 0x08,    // second in-memory stream
        Standard = 0x10,        // the function stream, the file stream and the first in-memory stream
    };

    // Result categories of the flash run.
    enum : std::int32_t {
        FailedAttempts = 0,
        ComponentSkipped = 1,
        UserSkipped = 2,
        Activated = 3,
        RebootNeeded = 4,
        PowerCycleNeeded = 5,
        InterruptedAttempts = 6,
        // Devices that may hold a new image: they could not be read after
        // a download they may have taken.
        UnconfirmedImages = 7,
        // Devices the package may update that were left out because a read
        // of them (or of a device they were held back for) failed at load.
        UnreadDevices = 8,
    };

    using FileStream = FileLogStream<FileManager::FileHandler, CommonMutex>;
    using FunctionStream = FunctionLogStream<CommonMutex>;

    ComponentLogger();
    ~ComponentLogger() override;

    // Writes the message to the streams the mask selects, in the order
    // function, file, first and second in-memory stream. A failure of a
    // stream reaches the caller and the later streams get nothing.
    virtual void log(std::int32_t mask, const char* format, ...) CORVEX_PRINTF_FORMAT(3, 4);

    virtual FunctionStream& getFunctionStream();
    virtual FileStream& getFileStream();
    // The output streams over the first and the second in-memory stream.
    virtual OutputLogStream& getOutputStream();
    virtual OutputLogStream& getErrorStream();

    // Counter operations; a category not yet counted starts at 0.
    virtual std::int32_t addCount(std::int32_t category, std::int32_t n);
    virtual std::int32_t getCount(std::int32_t category);
    // The count before it is set to 0.
    virtual std::int32_t takeCount(std::int32_t category);
    virtual void clearCounts();

    // The summary line of one category; empty for a count of 0 or a
    // category outside 0 to 8.
    virtual std::string getSummaryLine(std::int32_t category);
    // The lines of categories 0 to 8 with counts, joined by line feeds.
    virtual std::string getSummary();

    // Lines the host's answer (Install's message) carries whatever the
    // run's status turns out to be: what a device's status code alone does
    // not tell. Kept in the order added; any thread may add.
    virtual void addAnswerLine(const std::string& line);
    virtual std::vector<std::string> getAnswerLines();

    // What the in-memory streams have taken so far.
    std::string getOutputText() const { return output_.str(); }
    std::string getErrorText() const { return error_.str(); }

private:
    void logTo(std::int32_t mask, const char* format, va_list args);

    std::ostringstream output_;
    std::ostringstream error_;
    OutputLogStream outputStream_;
    OutputLogStream errorStream_;
    CommonMutex mutex_;
    std::map<std::int32_t, std::int32_t> counts_;
    std::vector<std::string> answerLines_;
    FunctionStream functionStream_;
    FileStream fileStream_;
    // Serialises the writes to the two in-memory streams, which lock nothing
    // themselves, when several threads log.
    CommonMutex memoryMutex_;
};

}  // namespace Corvex
