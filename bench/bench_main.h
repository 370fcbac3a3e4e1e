#pragma once
// The benchmarks' main: Google Benchmark's, with real-time factors printed as the plain
// numbers they are. A factor is counted as a rate (audio seconds per iteration, flagged
// benchmark::Counter::kIsRate, so the library divides by the CPU time), which the
// console would print as "realtime_x=87.8/s" or "realtime_x=2.97k/s"; here it prints
// "realtime_x=87.80" and "realtime_x=2965".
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

// A factor as a plain number of about four figures: "87.80", "2965", never "2.97k".
inline std::string plainFactor(double factor)
{
    const int decimals = factor >= 1000.0 ? 0 : factor >= 100.0 ? 1 : factor >= 10.0 ? 2 : 3;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, factor);
    return text;
}

// The console output with the factors printed plainly: the library prints a rate with
// "/s" after it and any counter from 1000 up with a k, M or G, so each factor (already
// divided by the time) leaves the counters and is printed at the end of its line instead.
class FactorReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown(runs);
        for (Run& run : shown) {
            std::string factors;
            for (auto it = run.counters.begin(); it != run.counters.end();) {
                if (!isRealtimeFactor(it->first)) {
                    ++it;
                    continue;
                }
                factors += " " + it->first + "=" + plainFactor(it->second.value);
                it = run.counters.erase(it);
            }
            if (!factors.empty())
                run.report_label = run.report_label.empty() ? factors.substr(1) : run.report_label + factors;
        }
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
