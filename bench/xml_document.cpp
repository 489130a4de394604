// Reading the package's component document, as every run does at load.
#include <benchmark/benchmark.h>

#include <string>

#include "corvex/xml/xml_handler_base.h"
#include "platform/files.h"

namespace {

std::string sampleComponentDocument() {
    std::string text;
    // CORVEX_SOURCE_DIR is joined to the path at compile time, so the working directory plays no
    // part.
    platform::readWholeFile(CORVEX_SOURCE_DIR "/examples/packages/sample/QV100001.xml", text);
    return text;
}

void ParseComponentDocument(benchmark::State& state) {
    const std::string text = sampleComponentDocument();
    for (auto _ : state) {
        // A fresh handler each pass keeps earlier parses out of the figure, but its construction
        // and destruction are timed too.
        Xml::XmlHandlerBase document;
        document.parse(text);
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseComponentDocument);

void WriteComponentDocument(benchmark::State& state) {
    Xml::XmlHandlerBase document;
    // Parsed once, before the loop, so that only toString() is timed.
    document.parse(sampleComponentDocument());
    for (auto _ : state) benchmark::DoNotOptimize(document.toString());
}
BENCHMARK(WriteComponentDocument);

}  // namespace
