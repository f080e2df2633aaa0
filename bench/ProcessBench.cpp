// Whole-process timings: the device tool and the extensions started cold, as the system starts
// them, next to /bin/true and cp. Peak memory is reported as a counter (kilobytes, the largest of
// the runs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <sys/stat.h>

#include "ColdProcess.h"
#include "ExtensionKit/Protocol.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = QUORVEL_BIN_DIR;

std::string scratch(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("quorvel-bench-" + name);
    fs::create_directories(dir);
    return dir.string();
}

const std::string& phone() {
    static const std::string dir = [] {
        auto d = scratch("phone");
        bench::runOnce({kBin + "/quorvel", "--device", d, "settings", "set", "kWidget_devices", R"(["0.5","1","2","3"])"});
        return d;
    }();
    return dir;
}

std::vector<std::string> extensionArgs(const std::string& name) {
    return {kBin + "/" + name, "--device", phone(), "--screen", "390x844", "--os", "18.0", "--lang", "en", "--clock", "virtual"};
}

using bench::runCold;
namespace Protocol = ExtensionKit::Protocol;

void BM_BinTrue(benchmark::State& state) { runCold(state, {"/bin/true"}); }

void BM_QuorvelWidgetTimeline(benchmark::State& state) {
    runCold(state, {kBin + "/quorvel", "--device", phone(), "--json", "widget", "timeline", "--kind", "Quorvel_Widget"});
}

void BM_WidgetExtensionTimeline(benchmark::State& state) {
    runCold(state, extensionArgs("Quorvel_WidgetExtension"), nlohmann::json(Protocol::TimelineRequest{"Quorvel_Widget"}).dump());
}

// What reading the child's footprint while it runs costs a cold timeline request: the same request
// started with and without it, in turn, so that both meet the same machine. Counters: the mean of
// each in milliseconds, and their ratio.
void BM_WidgetTimelineMemoryWatch(benchmark::State& state) {
    const auto argv = extensionArgs("Quorvel_WidgetExtension");
    const auto request = nlohmann::json(Protocol::TimelineRequest{"Quorvel_Widget"}).dump();
    std::chrono::duration<double, std::milli> measured{0}, unmeasured{0};
    bool measuredFirst = true;  // the order swaps each time, so that neither always runs second
    for (auto _ : state) {
        const auto first = measuredFirst ? Foundation::MemoryWatch::measure : Foundation::MemoryWatch::off;
        const auto second = measuredFirst ? Foundation::MemoryWatch::off : Foundation::MemoryWatch::measure;
        measuredFirst = !measuredFirst;
        for (const auto watch : {first, second}) {
            const auto started = std::chrono::steady_clock::now();
            if (!bench::runOnce(argv, request, nullptr, watch)) state.SkipWithError("the request failed");
            (watch == Foundation::MemoryWatch::measure ? measured : unmeasured) += std::chrono::steady_clock::now() - started;
        }
    }
    const double runs = double(state.iterations());
    state.counters["measured_ms"] = measured.count() / runs;
    state.counters["unmeasured_ms"] = unmeasured.count() / runs;
    state.counters["ratio"] = measured / unmeasured;
}

void BM_WidgetExtensionView(benchmark::State& state) {
    runCold(state, extensionArgs("Quorvel_WidgetExtension"), nlohmann::json(Protocol::RenderRequest{"Quorvel_Widget", "systemMedium"}).dump());
}

// `widget list` through the ./quorvel wrapper and straight from build/bin: what the wrapper adds when
// nothing changed (one walk of the sources). The first run builds if anything is out of date.
void BM_QuorvelWidgetList(benchmark::State& state) { runCold(state, {kBin + "/quorvel", "--device", phone(), "widget", "list"}); }

void BM_WrapperWidgetList(benchmark::State& state) {
    const std::vector<std::string> argv = {std::string(QUORVEL_SOURCE_DIR) + "/quorvel", "--device", phone(), "widget", "list"};
    if (!bench::runOnce(argv)) state.SkipWithError("the wrapper could not build or run the tool");
    runCold(state, argv);
}

void BM_QuorvelRenderMediumPNG(benchmark::State& state) {
    auto out = scratch("render") + "/medium.png";
    runCold(state, {kBin + "/quorvel", "--device", phone(), "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--out", out});
}

// `snapshot verify` of the default set (three screens, every shipped language, every appearance)
// against references recorded once on the same phone: the check a CI job runs. Its reference is one
// cold render of the medium widget (BM_QuorvelRenderMediumPNG).
void BM_QuorvelSnapshotVerify(benchmark::State& state) {
    const auto references = (fs::temp_directory_path() / "quorvel-bench-snapshots").string();
    if (!bench::runOnce({kBin + "/quorvel", "--device", phone(), "snapshot", "record", references}))
        return state.SkipWithError("the snapshots could not be recorded");
    runCold(state, {kBin + "/quorvel", "--device", phone(), "snapshot", "verify", references});
}

// The medium widget with 20,000 labels in the device list, drawn to PNG by the tool: a row of
// buttons far wider than the widget.
const std::string& crowdedPhone() {
    static const std::string dir = [] {
        auto d = scratch("crowded-phone");
        nlohmann::json labels = nlohmann::json::array();
        for (int i = 0; i < 20000; ++i) labels.push_back(std::to_string(i));
        // Longer than a command line may be: the value goes in on standard input.
        if (!bench::runOnce({kBin + "/quorvel", "--device", d, "settings", "set", "kWidget_devices", "-"}, labels.dump())) std::abort();
        return d;
    }();
    return dir;
}

void BM_QuorvelRenderMedium20000Labels(benchmark::State& state) {
    auto out = scratch("render") + "/crowded.png";
    runCold(state, {kBin + "/quorvel", "--device", crowdedPhone(), "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--out", out});
}

// A RAW file of `mebibytes` beside the phone, made once.
std::string rawFile(int64_t mebibytes) {
    auto path = scratch("large") + "/IMG_" + std::to_string(mebibytes) + "MiB.CR3";
    if (!fs::exists(path) || fs::file_size(path) != uint64_t(mebibytes) << 20) {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 24);
        for (int64_t i = 0; i < mebibytes; ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
    }
    return path;
}

void clearInbox() {
    std::error_code ec;
    fs::remove_all(phone() + "/Containers/Shared/AppGroup/group.quorvel/shared_photos", ec);
}

// Shares `file` as a whole ShareTessiq process per iteration, emptying the inbox in between. The
// request is the one `quorvel share FILE` sends: no picture is drawn, so the overlay is not laid out.
void shareRepeatedly(benchmark::State& state, const std::string& file, bool overlay = false) {
    long peak = 0;
    Protocol::ShareRequest share;
    share.attachments = {{file, {"public.camera-raw-image"}}};
    share.overlay = overlay;
    const std::string request = nlohmann::json(share).dump();
    for (auto _ : state) {
        if (!bench::runOnce(extensionArgs("ShareTessiq"), request, &peak)) state.SkipWithError("the share failed");
        state.PauseTiming();
        clearInbox();
        state.ResumeTiming();
    }
    state.counters["peak_kB"] = double(peak);
}

// A share of a RAW file of the argument's size in MiB, as a whole ShareTessiq process, next to cp
// of the same file on the same file system. Peak memory that stays flat from 1 MiB to 1 GiB shows
// that memory does not grow with the file.
void BM_ShareMiB(benchmark::State& state) {
    shareRepeatedly(state, rawFile(state.range(0)));
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
}

// The same with the overlay laid out for a picture (`quorvel share FILE --out overlay.png`).
void BM_ShareWithOverlayMiB(benchmark::State& state) {
    shareRepeatedly(state, rawFile(state.range(0)), true);
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
}

void BM_CpMiB(benchmark::State& state) {
    const auto file = rawFile(state.range(0));
    auto target = scratch("cp") + "/copy.CR3";
    long peak = 0;
    for (auto _ : state) {
        bench::runOnce({"/bin/cp", file, target}, "", &peak);
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.counters["peak_kB"] = double(peak);
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
}

// rsvg-convert drawing the tool's own SVG of the medium widget at the PNG's pixel size: a
// reference for drawing speed. Skipped where rsvg-convert is not installed.
void BM_RsvgConvertMediumPNG(benchmark::State& state) {
    if (!fs::exists("/usr/bin/rsvg-convert")) return state.SkipWithError("rsvg-convert is not installed");
    auto dir = scratch("render");
    if (!bench::runOnce({kBin + "/quorvel", "--device", phone(), "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--out", dir + "/medium.svg"}))
        return state.SkipWithError("the SVG could not be made");
    runCold(state, {"/usr/bin/rsvg-convert", "-w", "1014", "-h", "474", "-o", dir + "/medium-rsvg.png", dir + "/medium.svg"});
}

// Starting a program from a process that holds a drawing's worth of memory and writes it between
// starts, as snapshot verify and the server do: what a start costs the writes that follow it (a
// child that copies this process leaves every page to be written again through a fault).
void BM_StartBesideWrittenMemory(benchmark::State& state) {
    std::vector<char> held(size_t(state.range(0)) << 20, 1);
    for (auto _ : state) {
        if (!bench::runOnce({"/bin/true"})) state.SkipWithError("/bin/true failed");
        std::memset(held.data(), int(state.iterations() & 0x7F), held.size());
        benchmark::DoNotOptimize(held.data());
    }
}

}  // namespace

BENCHMARK(BM_StartBesideWrittenMemory)->Arg(2)->Arg(64)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinTrue)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvelWidgetTimeline)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetExtensionTimeline)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetTimelineMemoryWatch)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetExtensionView)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvelWidgetList)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperWidgetList)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvelRenderMediumPNG)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvelSnapshotVerify)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvelRenderMedium20000Labels)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsvgConvertMediumPNG)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareMiB)->Arg(1)->Arg(256)->Arg(1024)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareWithOverlayMiB)->Arg(256)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpMiB)->Arg(256)->Arg(1024)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
