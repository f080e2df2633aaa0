// The layout pass and the text engine in this process: nested stacks (with the number of
// measurements a pass makes), and very long text, measured and broken into lines.
#include <benchmark/benchmark.h>

#include "CoreText/TextLayout.h"
#include "SwiftUI/LayoutPass.h"
#include "SwiftUI/View.h"

using namespace SwiftUI;

namespace {

// Stacks `depth` deep, each holding the stack below, a label and a flexible colour.
View nested(int depth) {
    if (depth == 0) return TextVerbatim("leaf").font(Font::system(17));
    std::vector<View> children = {nested(depth - 1), TextVerbatim("level " + std::to_string(depth)), View(Color::white())};
    return depth % 2 ? HStack(VerticalAlignment::center, 4, children) : VStack(HorizontalAlignment::center, 4, children);
}

void BM_NestedStacks(benchmark::State& state) {
    const View tree = nested(int(state.range(0)));
    uint64_t measurements = 0;
    for (auto _ : state) {
        const EnvironmentValues environment = withLayoutPass({});
        auto out = layoutRoot(tree, {390, 844}, environment);
        benchmark::DoNotOptimize(out.nodes.data());
        measurements = environment.pass->measurements();
    }
    state.counters["measurements"] = double(measurements);
}

std::string letters(int64_t count) {
    std::string text;
    for (int64_t i = 0; i < count; ++i) text += char('a' + i % 26);
    return text;
}

void BM_LongLabelInALensFace(benchmark::State& state) {
    const std::string text = letters(state.range(0));
    CoreText::TextStyle style;
    style.font = Font::system(22, Font::Weight::bold);
    style.width = 58;
    for (auto _ : state) benchmark::DoNotOptimize(CoreText::shownText(text, style).lines.size());
    state.SetComplexityN(state.range(0));
}

void BM_ManyParagraphs(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += "ab\n";
    CoreText::TextStyle style;
    style.width = 200;
    for (auto _ : state) benchmark::DoNotOptimize(CoreText::measureText(text, style).height);
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_NestedStacks)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLabelInALensFace)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyParagraphs)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
