// The scan-and-replace pass alone, in memory.
#include "corpus.h"
#include "scan_replace.h"

#include <benchmark/benchmark.h>

namespace {

void replaceIn(benchmark::State &state, const char *find, const char *replace)
{
    const std::string source =
        qvext::bench::corpusText(static_cast<std::size_t>(state.range(0)), 1);
    qvext::SilentObserver quiet;
    std::int64_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = source;
        state.ResumeTiming();
        std::int64_t counter = 0;
        made = qvext::scanAndReplace(text, {find, replace}, counter, quiet);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.size()));
    state.counters["replacements"] = static_cast<double>(made);
}

// The pass as a run uses it, handing the pieces on without building the text.
class CountingSink final : public qvext::PieceSink {
public:
    void piece(std::string_view bytes) override { bytes_ += bytes.size(); }
    std::size_t bytes_ = 0;
};

void BM_Streaming(benchmark::State &state)
{
    const std::string source =
        qvext::bench::corpusText(static_cast<std::size_t>(state.range(0)), 1);
    qvext::SilentObserver quiet;
    for (auto _ : state) {
        CountingSink sink;
        std::int64_t counter = 0;
        qvext::scanAndReplace(std::string_view(source), {"fish", "cat"}, counter, quiet, sink);
        benchmark::DoNotOptimize(sink.bytes_);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.size()));
}

void BM_Shrinking(benchmark::State &state)
{
    replaceIn(state, "fish", "cat");
}
void BM_Growing(benchmark::State &state)
{
    replaceIn(state, "fish", "salmon");
}
void BM_Absent(benchmark::State &state)
{
    replaceIn(state, "whale", "cat");
}
void BM_MultiLine(benchmark::State &state)
{
    replaceIn(state, "fish\nthe", "cat\nthe");
}

} // namespace

BENCHMARK(BM_Streaming)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shrinking)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growing)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Absent)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiLine)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
