// Logging a large text, as the run logs a whole selection document into the
// component log: formatting (line ends and a time stamp per line) must stay
// linear in the text's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/xml/selection_xml_handler.h"

namespace {

// lines lines of a selection document's device entries.
std::string manyLines(std::int64_t lines) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 160);
    for (std::int64_t i = 0; i < lines; ++i) {
        text += "\t\t<device id=\"ctrl-" + std::to_string(i) +
                "\"><fw_item><takes_effect value=\"immediate\" /><action value=\"skip\" /></fw_item></device>\n";
    }
    return text;
}

// One output of state.range(0) lines into a stream with time stamps on.
void FormatStampedLines(benchmark::State& state) {
    const std::string text = manyLines(state.range(0));
    for (auto _ : state) {
        Corvex::LogStreamBase stream;
        stream.setTimestamp(true);
        stream.output(text);
        benchmark::DoNotOptimize(stream.getContents().size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FormatStampedLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity()->Unit(benchmark::kMillisecond);

// The run's own path: a selection document of state.range(0) entries read
// from its file and logged whole to the component log's file stream.
void LogSelectionDocument(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "corvex-bench-log";
    std::filesystem::create_directories(folder);
    const std::string selectionPath = (folder / "selection.xml").string();
    std::ofstream(selectionPath, std::ios::binary)
        << "<zj_rom_discovery version=\"2.0.2.0\">\n\t<type value=\"firmware:sd:CTRL\" />\n"
           "\t<takes_effect value=\"immediate\" />\n\t<devices>\n"
        << manyLines(state.range(0)) << "\t</devices>\n</zj_rom_discovery>\n";
    const std::string logPath = (folder / "component.log").string();
    for (auto _ : state) {
        Corvex::ComponentLogger logger;
        logger.getFileStream().setTimestamp(true);
        logger.getFileStream().setFile(logPath.c_str(), true);
        Corvex::SelectionXmlHandler selection;
        try {
            selection.load(selectionPath);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        logger.log(Corvex::ComponentLogger::ComponentLog, "%s", selection.toString().c_str());
    }
    state.SetComplexityN(state.range(0));
    std::filesystem::remove_all(folder);
}
BENCHMARK(LogSelectionDocument)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
