// Reading the host app's settings suite: a binary suite of 40,000 strings in process, and a 200 MB
// suite through the widget extension and the device tool as whole processes, with their peak
// memory (kilobytes) and the file's size beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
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

// A phone whose suite is about 200 MB: the host settings and 100 data values of 2 MB each.
const std::string& largePhone() {
    static const std::string dir = [] {
        const auto d = (fs::temp_directory_path() / "quorvel-bench-large-suite").string();
        PhoneStorage(d).ensureExists("group.quorvel");
        const auto prefs = fs::path(PhoneStorage(d).containerPath("group.quorvel")) / "Library" / "Preferences";
        fs::create_directories(prefs);
        const auto path = (prefs / "group.quorvel.plist").string();
        // Made in a child process: a parent that held 400 MB would show up in every child's peak.
        if ((!fs::exists(path) || fs::file_size(path) < 200'000'000) && ::fork() == 0) {
            PlistDictionary suite = hostSettings();
            for (int i = 0; i < 100; ++i) {
                PlistData data;
                data.bytes.resize(2'000'000);
                for (size_t k = 0; k < data.bytes.size(); ++k) data.bytes[k] = uint8_t((k * 2654435761u + i) >> 24);
                suite.emplace("blob" + std::to_string(i), PlistValue(std::move(data)));
            }
            auto bytes = serializeBinaryPropertyList(PlistValue(std::move(suite))).release();
            ::_exit(System::writeFileAtomically(path, bytes).ok() ? 0 : 1);
        }
        ::wait(nullptr);
        return d;
    }();
    return dir;
}

void runColdOnLargeSuite(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input = "") {
    bench::runCold(state, argv, input);
    const auto suite = fs::path(PhoneStorage(largePhone()).containerPath("group.quorvel")) / "Library/Preferences/group.quorvel.plist";
    state.counters["file_kB"] = double(fs::file_size(suite)) / 1024;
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

BENCHMARK_MAIN();
