// Reading the host app's settings suite: a binary suite of 40,000 strings in process, and a 200 MB
// suite through the widget extension and the device tool as whole processes, with their peak
// memory (kilobytes) and the file's size beside it. `settings show` of one 200 MB data value is
// timed beside `base64` over the same file in the same run (the ratio is the figure: output is
// streamed, so it should cost of the order of encoding the bytes once); and a 100 KB suite that
// names one 50,000-byte string 50,000 times, which must be refused in time and memory of its size.
// The peak of `settings show` as a ratio to the file is bench/settings_memory.py's: a peak read here
// is that of a child forked from this benchmark, which starts from the benchmark's own memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/PhoneStorage.h"
#include "Foundation/PropertyList.h"
#include "Foundation/System.h"
#include "Foundation/UserDefaults.h"
#include "ColdProcess.h"
#include "ExtensionKit/Protocol.h"

namespace fs = std::filesystem;
using namespace Foundation;

namespace {

const std::string kBin = QUORVEL_BIN_DIR;

PlistDictionary hostSettings() {
    return {{"kWidget_bg_color", PlistValue("2")}, {"kWidget_devices", PlistValue(PlistArray{"0.5", "1", "2", "3"})}};
}

std::string manyStringsSuite() {
    PlistDictionary suite = hostSettings();
    PlistArray strings;
    for (int i = 0; i < 40000; ++i) strings.emplace_back("lens-label-" + std::to_string(i));
    suite.emplace("many", PlistValue(std::move(strings)));
    return serializeBinaryPropertyList(PlistValue(std::move(suite))).release();
}

void BM_ReadSuiteOf40000Strings(benchmark::State& state) {
    const std::string file = manyStringsSuite();
    for (auto _ : state) {
        auto value = parsePropertyList(file);
        if (!value) state.SkipWithError("the suite did not read");
        benchmark::DoNotOptimize(value);
    }
    state.counters["file_kB"] = double(file.size()) / 1024;
}

// A phone of its own under the temporary folder whose suite holds `bytes`, made once.
std::string phoneWithSuite(const std::string& name, const std::function<std::string()>& bytes) {
    const auto dir = (fs::temp_directory_path() / name).string();
    PhoneStorage(dir).ensureExists("group.quorvel");
    const auto prefs = fs::path(PhoneStorage(dir).containerPath("group.quorvel")) / "Library" / "Preferences";
    fs::create_directories(prefs);
    const auto path = (prefs / "group.quorvel.plist").string();
    // Made in a child process, so that the bytes never count in the parent's children's peaks.
    if (!fs::exists(path) && ::fork() == 0) ::_exit(System::writeFileAtomically(path, bytes()).ok() ? 0 : 1);
    ::wait(nullptr);
    return dir;
}

std::string suitePathOf(const std::string& phone) {
    return (fs::path(PhoneStorage(phone).containerPath("group.quorvel")) / "Library/Preferences/group.quorvel.plist").string();
}

// A phone whose suite is about 200 MB: the host settings and 100 data values of 2 MB each.
const std::string& largePhone() {
    static const std::string dir = phoneWithSuite("quorvel-bench-large-suite", [] {
        PlistDictionary suite = hostSettings();
        for (int i = 0; i < 100; ++i) {
            PlistData data;
            data.bytes.resize(2'000'000);
            for (size_t k = 0; k < data.bytes.size(); ++k) data.bytes[k] = uint8_t((k * 2654435761u + i) >> 24);
            suite.emplace("blob" + std::to_string(i), PlistValue(std::move(data)));
        }
        return serializeBinaryPropertyList(PlistValue(std::move(suite))).release();
    });
    return dir;
}

const std::string& oneBlobPhone() {
    static const std::string dir = phoneWithSuite("quorvel-bench-one-blob", [] {
        PlistData data;
        data.bytes.resize(200'000'000);
        for (size_t k = 0; k < data.bytes.size(); ++k) data.bytes[k] = uint8_t((k * 2654435761u) >> 24);
        PlistDictionary suite = hostSettings();
        suite.emplace("blob", PlistValue(std::move(data)));
        return serializeBinaryPropertyList(PlistValue(std::move(suite))).release();
    });
    return dir;
}

// {"k": [s, s, ... 50,000 times]} where s is one string of 50,000 bytes, stored once.
const std::string& sharedReferencePhone() {
    static const std::string dir = phoneWithSuite("quorvel-bench-shared-reference", [] {
        std::string out = "bplist00";
        const size_t dict = out.size();
        out += "\xD1\x01\x02";
        const size_t key = out.size();
        out += "\x51k";
        const size_t array = out.size();
        out += "\xAF\x12";
        for (int i = 3; i >= 0; --i) out += char(50000 >> (8 * i) & 0xFF);
        out += std::string(50000, '\x03');
        const size_t text = out.size();
        out += "\x5F\x12";
        for (int i = 3; i >= 0; --i) out += char(50000 >> (8 * i) & 0xFF);
        out += std::string(50000, 'x');
        const size_t table = out.size();
        for (size_t offset : {dict, key, array, text})
            for (int i = 3; i >= 0; --i) out += char(offset >> (8 * i) & 0xFF);
        std::string trailer(32, '\0');
        trailer[6] = 4;
        trailer[7] = 1;
        trailer[15] = 4;
        for (int i = 0; i < 8; ++i) trailer[24 + i] = char(uint64_t(table) >> (8 * (7 - i)) & 0xFF);
        return out + trailer;
    });
    return dir;
}

// Seconds that one cold run of `argv` took, and its peak; negative when it failed.
double timedRun(const std::vector<std::string>& argv, long* peak) {
    const auto start = std::chrono::steady_clock::now();
    if (!bench::runOnce(argv, "", peak)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `settings show` of one 200 MB data value, then `base64` over the suite's file: the iteration's
// time is show's, and base64's and the ratio go beside it.
void showBesideBase64(benchmark::State& state, const std::vector<std::string>& mode) {
    const std::string phone = oneBlobPhone();
    std::vector<std::string> show = {kBin + "/quorvel", "--device", phone};
    show.insert(show.end(), mode.begin(), mode.end());
    show.insert(show.end(), {"settings", "show"});
    long peak = 0, base64Peak = 0;
    double showTotal = 0, base64Total = 0;
    for (auto _ : state) {
        const double shown = timedRun(show, &peak), encoded = timedRun({"/usr/bin/base64", suitePathOf(phone)}, &base64Peak);
        if (shown < 0 || encoded < 0) state.SkipWithError("show or base64 failed");
        state.SetIterationTime(shown);
        showTotal += shown;
        base64Total += encoded;
    }
    state.counters["peak_kB"] = double(peak);
    state.counters["file_kB"] = double(fs::file_size(suitePathOf(phone))) / 1024;
    state.counters["peak_per_file"] = double(peak) * 1024 / double(fs::file_size(suitePathOf(phone)));
    state.counters["base64_ms"] = base64Total * 1000 / double(state.iterations());
    state.counters["show_per_base64"] = base64Total > 0 ? showTotal / base64Total : 0;
}

void BM_SettingsShowJSONOf200MBData(benchmark::State& state) { showBesideBase64(state, {"--json"}); }
void BM_SettingsShowTextOf200MBData(benchmark::State& state) { showBesideBase64(state, {}); }

void BM_SettingsShowOfSharedReferences(benchmark::State& state) {
    bench::runCold(state, {kBin + "/quorvel", "--device", sharedReferencePhone(), "--json", "settings", "show"});
    state.counters["file_kB"] = double(fs::file_size(suitePathOf(sharedReferencePhone()))) / 1024;
}

void runColdOnLargeSuite(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input = "") {
    bench::runCold(state, argv, input);
    state.counters["file_kB"] = double(fs::file_size(suitePathOf(largePhone()))) / 1024;
}

void BM_WidgetTimelineOn200MBSuite(benchmark::State& state) {
    runColdOnLargeSuite(state, {kBin + "/Quorvel_WidgetExtension", "--device", largePhone(), "--screen", "390x844", "--os", "18.0", "--lang", "en", "--clock", "virtual"},
                        nlohmann::json(ExtensionKit::Protocol::TimelineRequest{"Quorvel_Widget"}).dump());
}

void BM_SettingsGetOn200MBSuite(benchmark::State& state) {
    runColdOnLargeSuite(state, {kBin + "/quorvel", "--device", largePhone(), "--json", "settings", "get", "kWidget_bg_color"});
}

}  // namespace

BENCHMARK(BM_ReadSuiteOf40000Strings)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetTimelineOn200MBSuite)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsGetOn200MBSuite)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SettingsShowJSONOf200MBData)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsShowTextOf200MBData)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsShowOfSharedReferences)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
