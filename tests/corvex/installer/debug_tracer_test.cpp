// The trace sink: what write answers, and where an enabled tracer prints.
#include <gtest/gtest.h>

#include <string>

#include "corvex/installer/debug_tracer.h"
#include "corvex/runtime/component_logger.h"

namespace {

using Corvex::DebugTracer;

TEST(DebugTracer, WriteAnswersTheLengthWithTheLineEndItAdds) {
    DebugTracer tracer;
    const std::string before = DebugTracer::getTraceText();
    const std::pair<const char*, std::int32_t> cases[] = {{nullptr, 0}, {"", 1}, {"abc", 4}, {"abc\n", 4}};
    // The answer counts the text plus a line end only where one is missing: "abc" gives 3 + 1 = 4,
    // "abc\n" stays 4, the empty text gives 1 and null 0.
    for (const auto& [text, answer] : cases) EXPECT_EQ(tracer.write(text), answer) << (text ? text : "null");
    // Disabled, as it always is in the product: nothing is printed.
    EXPECT_EQ(DebugTracer::getTraceText(), before);
}

TEST(DebugTracer, AnEnabledTracerPrintsToTheAttachedStream) {
    Corvex::ComponentLogger logger;
    DebugTracer tracer;
    // The stream and the switch are static. The old stream is kept and put back below, because
    // logger ends with this test and its stream with it.
    Corvex::LogStreamBase* previous = DebugTracer::setLogStream(&logger.getFileStream());
    const std::string before = DebugTracer::getTraceText();
    DebugTracer::setEnabled(true);
    EXPECT_EQ(tracer.write("traced"), 7);
    // Left on, the switch would make later writes print and break tests that expect no output.
    DebugTracer::setEnabled(false);
    EXPECT_EQ(DebugTracer::setLogStream(previous), &logger.getFileStream());
    EXPECT_EQ(DebugTracer::getTraceText(), before + "traced\n");
    EXPECT_NE(logger.getFileStream().getContents().find("traced"), std::string::npos);
}

}  // namespace
