// corvex-sweep-judge [--clean CLEAN_RUN_FOLDER] RUN_FOLDER
//
// Judges one run of tarvo-host kept as files (scripts/record-run.sh writes
// one) as the fault sweep judges each of its cases: against its scenario
// alone, and with --clean also against the clean run of the same server and
// options, which is judged on its own first (its breaches say "(the clean
// run)"). Prints each breach as "breach <rule> <device>: <what>"; exits 1
// when there is any, 0 when there is none, 2 when a folder cannot be read or
// is not one run.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "sweep_judge.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--clean CLEAN_RUN_FOLDER] RUN_FOLDER\n\nrules:\n", program);
    for (const auto& [rule, text] : sweep::ruleTexts()) std::fprintf(stderr, "  %-10s %s\n", rule, text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> cleanFolder, runFolder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clean") == 0 && i + 1 < argc && !cleanFolder) {
            cleanFolder = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(argv[0]);
            return 0;
        } else if (!runFolder && argv[i][0] != '-') {
            runFolder = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (!runFolder) return usage(argv[0]);
    std::string error;
    std::optional<sweep::Clean> clean;
    bool cleanBroken = false;
    if (cleanFolder) {
        sweep::Run cleanRun;
        if (!sweep::loadRun(*cleanFolder, cleanRun, error)) {
            std::fprintf(stderr, "corvex-sweep-judge: %s\n", error.c_str());
            return 2;
        }
        clean = sweep::learnClean(cleanRun);
        // The clean run is judged on its own first: the baseline of the
        // run's rules must be a true run itself.
        for (const sweep::Breach& b : sweep::judgeClean(cleanRun)) {
            std::printf("%s\n", sweep::Breach{b.rule, b.device, "(the clean run) " + b.text}.line().c_str());
            cleanBroken = true;
        }
    }
    sweep::Run run;
    if (!sweep::loadRun(*runFolder, run, error)) {
        std::fprintf(stderr, "corvex-sweep-judge: %s\n", error.c_str());
        return 2;
    }
    const std::vector<sweep::Breach> found = sweep::judge(run, clean ? &*clean : nullptr);
    for (const sweep::Breach& b : found) std::printf("%s\n", b.line().c_str());
    return found.empty() && !cleanBroken ? 0 : 1;
}
