#pragma once
// The benchmarks' main: Google Benchmark's, with real-time factors printed as the plain
// numbers they are. A factor is counted as a rate (audio seconds per iteration, flagged
// benchmark::Counter::kIsRate, so the library divides by the CPU time), which the
// console would print with a "/s" after it: "realtime_x=87.8/s" for a factor of 87.8.
//
//   state.counters["realtime_x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
//   ...
//   TORVIX_BENCHMARK_MAIN();
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace torvixbench {

// The counters that hold real-time factors.
inline bool isRealtimeFactor(const std::string& name)
{
    return name == "realtime_x" || name == "xRT" || name == "x_realtime";
}

// The console output with the factors' rate mark taken off after the division.
class FactorReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown(runs);
        for (Run& run : shown)
            for (auto& counter : run.counters)
                if (isRealtimeFactor(counter.first))
                    counter.second.flags = static_cast<benchmark::Counter::Flags>(counter.second.flags &
                                                                                  ~benchmark::Counter::kIsRate);
        benchmark::ConsoleReporter::ReportRuns(shown);
    }
};

inline int runBenchmarks(int argc, char** argv)
{
    // The console options the library would take from its own flags.
    bool console = true;
    bool tabular = false;
    bool colour = ::isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_format=", 19) == 0)
            console = std::strcmp(a + 19, "console") == 0;
        else if (std::strcmp(a, "--benchmark_counters_tabular=true") == 0)
            tabular = true;
        else if (std::strncmp(a, "--benchmark_color=", 18) == 0)
            colour = std::strcmp(a + 18, "true") == 0 || std::strcmp(a + 18, "yes") == 0 ||
                     (std::strcmp(a + 18, "auto") == 0 && colour);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int options = benchmark::ConsoleReporter::OO_None;
    if (colour)
        options |= benchmark::ConsoleReporter::OO_Color;
    if (tabular)
        options |= benchmark::ConsoleReporter::OO_Tabular;
    FactorReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    benchmark::RunSpecifiedBenchmarks(console ? &reporter : nullptr);
    benchmark::Shutdown();
    return 0;
}

} // namespace torvixbench

#define TORVIX_BENCHMARK_MAIN()                                                                                        \
    int main(int argc, char** argv)                                                                                   \
    {                                                                                                                 \
        return torvixbench::runBenchmarks(argc, argv);                                                                \
    }
