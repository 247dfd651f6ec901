// The scan-and-replace pass alone, in memory, and the search on its worst input.
#include "corpus.h"
#include "pass.h"
#include "search.h"

#include <benchmark/benchmark.h>

namespace {

// Counts the output instead of keeping it, as a run hands it straight to the file.
class CountingOutput final : public qvext::PassOutput {
public:
    void text(std::string_view bytes) override { bytes_ += bytes.size(); }
    void replacement(std::string_view bytes) override { bytes_ += bytes.size(); }
    std::size_t bytes_ = 0;
};

void replaceIn(benchmark::State &state, const char *find, const char *replace,
               qvext::SearchOptions options = {})
{
    const std::string source =
        qvext::bench::corpusText(static_cast<std::size_t>(state.range(0)), 1);
    const qvext::FileTexts texts =
        qvext::fileTexts({find, replace, options}, qvext::firstLineBreak(source));
    std::int64_t made = 0;
    for (auto _ : state) {
        qvext::ReplacingScanner scanner(texts);
        CountingOutput out;
        scanner.scan(source, true, out);
        made = scanner.replacements();
        benchmark::DoNotOptimize(out.bytes_);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.size()));
    state.counters["replacements"] = static_cast<double>(made);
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

// The search options on the same text: each against BM_Shrinking.
void BM_IgnoringCase(benchmark::State &state)
{
    replaceIn(state, "fish", "cat", {false, false, false});
}
void BM_WholeWord(benchmark::State &state)
{
    replaceIn(state, "fish", "cat", {true, true, false});
}
void BM_RegexGroup(benchmark::State &state)
{
    replaceIn(state, "fish(es)?\\b", "cat$1", {true, false, true});
}
void BM_IgnoringCaseNotAscii(benchmark::State &state)
{
    replaceIn(state, "\xc3\xa9t\xc3\xa9", "summer", {false, false, false});
}

// 2 MB of 'a' and a 100 KB search text of 'a's ending in "ba": a search that checked every
// candidate in full would take length x length.
void BM_AlmostMatchingEverywhere(benchmark::State &state)
{
    const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    const std::string needle = std::string(100 << 10, 'a') + "ba";
    for (auto _ : state) {
        qvext::Finder finder(needle);
        benchmark::DoNotOptimize(finder.find(text, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_Shrinking)->Arg(1 << 20)->Arg(16 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoringCase)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeWord)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoringCaseNotAscii)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexGroup)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growing)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Absent)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiLine)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlmostMatchingEverywhere)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
