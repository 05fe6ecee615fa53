// base64_encode against OpenSSL's EVP_EncodeBlock on the same bytes, in the
// same run. Sizes: one attachment line (54 bytes), a block of 4 KiB, 1 MiB.
// After the table, the ratio of the two times per size is printed
// (below 1: base64_encode is faster). Build in a Release folder:
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=ON
//   cmake --build build-bench --target base64_bench && build-bench/bench/base64_bench
#include "korvane.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> input(size_t size) {
    std::mt19937 gen(42);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(gen());
    return bytes;
}

void korvaneEncode(benchmark::State& state) {
    const std::vector<unsigned char> bytes = input(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = base64_encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void opensslEncode(benchmark::State& state) {
    const std::vector<unsigned char> bytes = input(static_cast<size_t>(state.range(0)));
    // The same work as base64_encode: a fresh text per call.
    for (auto _ : state) {
        std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                      static_cast<int>(bytes.size()));
        text.resize(static_cast<size_t>(n));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Repeated and interleaved, so that load from other processes hits both alike;
// the ratios use the medians.
BENCHMARK(korvaneEncode)->Arg(54)->Arg(4096)->Arg(1 << 20)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(opensslEncode)->Arg(54)->Arg(4096)->Arg(1 << 20)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps each benchmark's median CPU time so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);  // flags given later still win
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"54", "4096", "1048576"}) {
        const auto k = reporter.times.find(std::string("korvaneEncode/") + size);
        const auto o = reporter.times.find(std::string("opensslEncode/") + size);
        if (k != reporter.times.end() && o != reporter.times.end())
            std::printf("base64_encode / EVP_EncodeBlock CPU time, %s bytes: %.2f\n", size, k->second / o->second);
    }
    benchmark::Shutdown();
    return 0;
}
