// The inbox clean-up over 10,000 stale files, in process, next to `find -delete` on the same tree.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/System.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "ColdProcess.h"
#include "ShareViewController.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;

std::string fillInbox() {
    auto dir = fs::temp_directory_path() / "quorvel-bench-cleanup";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (int i = 0; i < kFiles; ++i) {
        auto path = (dir / (std::to_string(i) + ".CR3")).string();
        // Every file dated long ago, so the clean-up removes them all; a file not made is a bench
        // that measures less, which the removal count it reports shows.
        if (auto fd = Foundation::System::open(path, O_WRONLY | O_CREAT, 0644)) ::futimens(fd->get(), old);
    }
    return dir.string();
}

void BM_RemoveStaleSharedPhotos10000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = fillInbox();
        state.ResumeTiming();
        share::removeStaleSharedPhotos(Foundation::URL::fileURLWithPath(dir, Foundation::PathKind::directory));
        state.PauseTiming();
        if (!fs::is_empty(dir)) state.SkipWithError("files were left");
        state.ResumeTiming();
    }
}

void BM_FindDelete10000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = fillInbox();
        state.ResumeTiming();
        bench::runOnce({"/usr/bin/find", dir, "-mindepth", "1", "-mmin", "+60", "-delete"});
    }
}

}  // namespace

BENCHMARK(BM_RemoveStaleSharedPhotos10000)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDelete10000)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
