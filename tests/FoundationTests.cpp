#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Strings.h"
#include "Foundation/System.h"
#include "Foundation/URL.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "TestPhone.h"

using namespace Foundation;
using testing_support::TestPhone;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string suitePath(const TestPhone& phone) { return phone.containerPath() + "/Library/Preferences/group.quorvel.plist"; }

}  // namespace

TEST(PropertyList, RoundTripsEveryValueType) {
    PlistDictionary dict{
        {"text", PlistValue("澄屿 text")},
        {"int", PlistValue(int64_t(42))},
        {"negative", PlistValue(int64_t(-7))},
        {"real", PlistValue(2.5)},
        {"flag", PlistValue(true)},
        {"date", PlistValue(PlistDate::since1970(1700000000.25))},
        {"before2001", PlistValue(PlistDate::since1970(641563200.25))},
        {"data", PlistValue(PlistData{{0, 1, 2, 255}})},
        {"array", PlistValue(PlistArray{PlistValue("0.5"), PlistValue(int64_t(3))})},
        {"nested", PlistValue(PlistDictionary{{"inner", PlistValue(false)}})},
    };
    auto bytes = serializeBinaryPropertyList(PlistValue(dict)).release();
    ASSERT_EQ(bytes.substr(0, 6), "bplist");
    auto back = parsePropertyList(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, PlistValue(dict));
}

TEST(PropertyList, DamagedInputIsNone) {
    auto good = serializeBinaryPropertyList(PlistValue(PlistDictionary{{"k", PlistValue("v")}})).release();
    const std::vector<std::string> damaged = {
        "",
        "not a plist at all",
        good.substr(0, good.size() / 2),          // truncated
        std::string(64, '\0'),
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",  // XML cut short
    };
    for (const auto& bytes : damaged) EXPECT_FALSE(parsePropertyList(bytes).ok()) << bytes.size();
}

TEST(PropertyList, ReadsXml) {
    auto value = parsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>kWidget_bg_color</key><string>2</string>
<key>kWidget_devices</key><array><string>1</string><string>2</string></array></dict></plist>)");
    ASSERT_TRUE(value.ok());
    const auto* dict = value->get<PlistDictionary>();
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->at("kWidget_bg_color"), PlistValue("2"));
    EXPECT_EQ(dict->at("kWidget_devices"), PlistValue(PlistArray{PlistValue("1"), PlistValue("2")}));
}

TEST(UserDefaults, ReadsAsThePlatformDoes) {
    TestPhone phone;
    phone.set("text", PlistValue("2"));
    phone.set("integer", PlistValue(int64_t(2)));
    phone.set("real", PlistValue(2.5));
    phone.set("flag", PlistValue(true));
    phone.set("list", PlistValue(PlistArray{PlistValue("1")}));
    auto suite = phone.suite();
    struct Case { const char* key; std::optional<std::string> text; bool isArray; };
    const Case cases[] = {
        {"text", "2", false}, {"integer", "2", false}, {"real", "2.5", false},
        {"flag", std::nullopt, false}, {"list", std::nullopt, true}, {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suite->stringForKey(c.key), c.text) << c.key;
        EXPECT_EQ(suite->arrayForKey(c.key).has_value(), c.isArray) << c.key;
    }
    ASSERT_TRUE(suite->removeObjectForKey("text").ok());
    EXPECT_FALSE(suite->objectForKey("text").has_value());
}

TEST(UserDefaults, NoSuiteWithoutTheAppGroupOrForReservedNames) {
    TestPhone phone;
    ProcessInfo::processInfo().bundleIdentifier = "brevanta.camera.app.Quorvel-Widget";
    EXPECT_EQ(UserDefaults::initWithSuiteName("NSGlobalDomain"), nullptr);
    EXPECT_EQ(UserDefaults::initWithSuiteName("brevanta.camera.app.Quorvel-Widget"), nullptr);
    EXPECT_EQ(UserDefaults::initWithSuiteName("group.other"), nullptr);
    EXPECT_NE(phone.suite(), nullptr);
    phone.removeAppGroup();
    EXPECT_EQ(phone.suite(), nullptr);
    EXPECT_FALSE(FileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier("group.quorvel").has_value());
}

TEST(UserDefaults, DamagedFilesReadAsAnEmptySuite) {
    TestPhone phone;
    auto good = serializeBinaryPropertyList(PlistValue(PlistDictionary{{"kWidget_bg_color", PlistValue("2")}})).release();
    const std::vector<std::string> damaged = {"", good.substr(0, good.size() - 9), "garbage bytes here",
                                              serializeBinaryPropertyList(PlistValue(PlistArray{})).release()};
    for (const auto& bytes : damaged) {
        writeFile(suitePath(phone), bytes);
        auto suite = phone.suite();
        ASSERT_NE(suite, nullptr);
        EXPECT_FALSE(suite->stringForKey("kWidget_bg_color").has_value());
        EXPECT_TRUE(suite->dictionaryRepresentation().empty());
        // A write over a damaged file starts a fresh, valid suite, and keeps the damaged bytes beside it.
        const auto copiesBefore = damagedCopies(suitePath(phone)).size();
        ASSERT_TRUE(suite->setObject(PlistValue("1"), "kWidget_bg_color").ok());
        EXPECT_EQ(suite->stringForKey("kWidget_bg_color"), "1");
        const auto copies = damagedCopies(suitePath(phone));
        if (bytes.empty()) {
            EXPECT_EQ(copies.size(), copiesBefore) << "an empty file holds nothing to keep";
        } else {
            ASSERT_EQ(copies.size(), copiesBefore + 1);
            EXPECT_EQ(contentsOfFile(copies.back()), bytes);
        }
    }
}

// The platform's getters answer "none" for all three; the store itself tells them apart.
TEST(UserDefaults, AbsentDamagedAndUnreadableAreDifferentAnswers) {
    enum class Answer { values, damaged, unreadable };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        Answer answer;
        size_t keys;
    };
    const std::vector<Case> cases = {
        {"no file", [](const std::string&) {}, Answer::values, 0},
        {"a suite", [](const std::string& path) { writeFile(path, serializeBinaryPropertyList(PlistValue(PlistDictionary{{"k", PlistValue("v")}})).release()); },
         Answer::values, 1},
        {"not a property list", [](const std::string& path) { writeFile(path, "garbage bytes here"); }, Answer::damaged, 0},
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }, Answer::unreadable, 0},
    };
    for (const auto& c : cases) {
        TestPhone phone;
        c.make(suitePath(phone));
        auto contents = phone.suite()->contents();
        EXPECT_EQ(contents.ok(), c.answer != Answer::unreadable) << c.name;
        if (!contents.ok()) {
            EXPECT_NE(contents.error().localizedDescription.find("group.quorvel.plist"), std::string::npos) << c.name << ": the reason names the file";
            continue;
        }
        EXPECT_EQ(contents->damage.has_value(), c.answer == Answer::damaged) << c.name;
        EXPECT_EQ(contents->values.size(), c.keys) << c.name;
    }
}

// A removal is a write: on a damaged suite, where the key may lie unread, it never answers
// "absent" but keeps the bytes aside and starts afresh; two damaged files in a row, two copies.
TEST(UserDefaults, ARemovalFromADamagedSuiteKeepsEachDamagedFileAside) {
    TestPhone phone;
    const auto good = serializeBinaryPropertyList(PlistValue(PlistDictionary{{"k1", PlistValue("v")}})).release();
    const struct {
        const char* what;
        std::string bytes;
        bool changed, damaged;
    } cases[] = {
        {"a readable suite without the key", good, false, false},
        {"a damaged file", "garbage bytes here", true, true},
        {"another damaged file after it", good.substr(0, good.size() - 9), true, true},
        {"a readable suite with the key", serializeBinaryPropertyList(PlistValue(PlistDictionary{{"k0", PlistValue("v")}})).release(), true, false},
    };
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        writeFile(suitePath(phone), c.bytes);
        const auto write = phone.suite()->removeObjectForKeyIfPresent("k0");
        ASSERT_TRUE(write.ok()) << c.what << ": " << write.error().localizedDescription;
        EXPECT_EQ(write->changed, c.changed) << c.what;
        EXPECT_EQ(write->damage.has_value(), c.damaged) << c.what;
        EXPECT_EQ(write->keptAs.has_value(), c.damaged) << c.what;
        if (!c.changed) EXPECT_EQ(contentsOfFile(suitePath(phone)), c.bytes) << c.what << ": the file as it was";
        if (write->keptAs) {
            EXPECT_EQ(contentsOfFile(*write->keptAs), c.bytes) << c.what << ": kept byte for byte";
            kept.push_back(c.bytes);
        }
        EXPECT_FALSE(phone.suite()->objectForKey("k0")) << c.what;
    }
    std::vector<std::string> copies;
    for (const auto& copy : damagedCopies(suitePath(phone))) copies.push_back(contentsOfFile(copy).value_or(""));
    std::sort(copies.begin(), copies.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(copies, kept);
}

TEST(UserDefaults, TheNextWriterRemovesWhatAKilledWriterLeft) {
    TestPhone phone;
    phone.set("seed", PlistValue("x"));
    const std::string left = std::filesystem::path(suitePath(phone)).parent_path() / ".group.quorvel.plist.tmp-0F3A";
    writeFile(left, "half a suite");
    phone.set("next", PlistValue("y"));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(phone.suite()->stringForKey("seed"), "x");
}

TEST(UserDefaults, AFileThatCannotBeReadIsNeverReplaced) {
    TestPhone phone;
    phone.set("seed", PlistValue("x"));
    // A folder where the file should be: it exists but cannot be read as a file.
    std::filesystem::remove(suitePath(phone));
    std::filesystem::create_directory(suitePath(phone));
    EXPECT_FALSE(phone.suite()->setObject(PlistValue("y"), "k").ok());
    EXPECT_TRUE(std::filesystem::is_directory(suitePath(phone)));
}

// Another writer that keeps the suite's lock: a write waits no longer than the bound, then is
// refused in one line that says so, the file as it was; every kind of write, and the lock freed.
TEST(UserDefaults, AWriteWaitsForAHeldLockNoLongerThanItsBound) {
    TestPhone phone;
    phone.set("seed", PlistValue("x"));
    const auto before = contentsOfFile(suitePath(phone));
    const auto lockPath = std::filesystem::path(suitePath(phone)).parent_path() / ".group.quorvel.plist.lock";
    const auto savedWait = UserDefaults::lockWait();
    UserDefaults::setLockWait(std::chrono::milliseconds(0));
    const struct {
        const char* what;
        std::function<Result<void>(UserDefaults&)> write;
    } writes[] = {
        {"set", [](UserDefaults& suite) { return suite.setObject(PlistValue("y"), "k"); }},
        {"remove", [](UserDefaults& suite) { return suite.removeObjectForKey("seed"); }},
        {"remove if present", [](UserDefaults& suite) -> Result<void> {
             TRY(suite.removeObjectForKeyIfPresent("seed"));
             return {};
         }},
    };
    for (const auto& w : writes) {
        auto held = System::open(lockPath.string(), O_RDWR | O_CREAT, 0644);
        ASSERT_TRUE(held.ok());
        ASSERT_TRUE(System::lockExclusively(held->get(), lockPath.string()).ok());
        const auto refused = w.write(*phone.suite());
        ASSERT_FALSE(refused.ok()) << w.what;
        const auto& why = refused.error().localizedDescription;
        EXPECT_NE(why.find("the settings suite is in use"), std::string::npos) << w.what << ": " << why;
        EXPECT_NE(why.find("group.quorvel.plist"), std::string::npos) << w.what << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << w.what;
        EXPECT_EQ(contentsOfFile(suitePath(phone)), before) << w.what;
    }
    // Once the other writer lets go, the write goes through.
    EXPECT_TRUE(phone.suite()->setObject(PlistValue("y"), "k").ok());
    UserDefaults::setLockWait(savedWait);
}

TEST(UserDefaults, ConcurrentWritersOfDifferentKeysLoseNothingAndReadersNeverSeeATornFile) {
    TestPhone phone;
    phone.set("seed", PlistValue("x"));
    const std::string path = suitePath(phone);
    constexpr int kWrites = 1500;
    auto writer = [&](const char* key) {
        pid_t pid = fork();
        if (pid == 0) {
            auto suite = UserDefaults::initWithSuiteName("group.quorvel");
            for (int i = 1; i <= kWrites; ++i)
                if (!suite->setObject(PlistValue(int64_t(i)), key)) _exit(3);
            _exit(0);
        }
        return pid;
    };
    pid_t a = writer("a"), b = writer("b");
    int reads = 0, torn = 0;
    for (;;) {
        int status = 0;
        bool aDone = waitpid(a, &status, WNOHANG) == a;
        if (aDone) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto value = parsePropertyList(bytes);
        ++reads;
        if (!value || !value->get<PlistDictionary>() || !value->get<PlistDictionary>()->count("seed")) ++torn;
        if (aDone) break;
    }
    int status = 0;
    waitpid(b, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    auto suite = phone.suite();
    EXPECT_EQ(suite->stringForKey("a"), std::to_string(kWrites));
    EXPECT_EQ(suite->stringForKey("b"), std::to_string(kWrites));
    EXPECT_EQ(suite->stringForKey("seed"), "x");
}

TEST(Strings, ParsesTheFileFormat) {
    auto table = parseStringsFile(
        "/* comment */\n\"a\" = \"A\";\n// line comment\n\"esc\" = \"q\\\"b\\\\n\\nt\\t\\U00e9\";\n\"self\";\n\"emoji\" = \"\\Ud83d\\Ude00\";");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->at("a"), "A");
    EXPECT_EQ(table->at("esc"), "q\"b\\n\nt\t\u00e9");
    EXPECT_EQ(table->at("self"), "self");
    EXPECT_EQ(table->at("emoji"), "\U0001F600");
}

TEST(Strings, ReadsUtf16WithByteOrderMark) {
    std::string utf8 = "\"k\" = \"值\";";
    std::string utf16 = "\xFF\xFE";
    // "值" is U+503C; the rest is ASCII.
    for (char c : std::string("\"k\" = \"")) { utf16 += c; utf16 += '\0'; }
    utf16 += '\x3C'; utf16 += '\x50';
    for (char c : std::string("\";")) { utf16 += c; utf16 += '\0'; }
    auto table = parseStringsFile(utf16);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->at("k"), "值");
}

TEST(Strings, AMalformedFileIsIgnoredWhole) {
    for (const char* bytes : {"\"a\" = \"A\"", "\"a\" = \"A\"; \"b\" = ;", "\"a\" = \"A\"; /* open", "\"a\" = \"\\U12\";", "a = b;"})
        EXPECT_FALSE(parseStringsFile(bytes).has_value()) << bytes;
}

TEST(Strings, FormatNeverReadsAnArgumentThatWasNotGiven) {
    struct Case { const char* format; std::vector<std::string> args; const char* expected; };
    const Case cases[] = {
        {"Could not save: %@", {"disk full"}, "Could not save: disk full"},
        {"100%% sure %@", {"x"}, "100% sure x"},
        {"%@ and %@", {"one"}, "one and "},
        {"%1$@ / %2$@ / %3$@", {"a", "b"}, "a / b / "},
        {"%d %s %n %@", {"arg"}, "%d %s %n arg"},
        {"trailing %", {}, "trailing %"},
        {"%99999999999$@", {"a"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(formatString(c.format, c.args), c.expected) << c.format;
}

TEST(Bundle, LookupFallsBackToTheDevelopmentRegionAndThenTheKey) {
    auto root = testing_support::makeTempDirectory("bundle");
    writeFile(root + "/Info.json", R"({"developmentRegion":"zh-Hans"})");
    writeFile(root + "/en.lproj/Localizable.strings", "\"主摄镜头\" = \"Main Lens\";");
    writeFile(root + "/fr.lproj/Localizable.strings", "\"broken\" = ");
    Bundle bundle(root);
    struct Case { const char* language; const char* key; const char* value; const char* expected; };
    const Case cases[] = {
        {"en", "主摄镜头", "", "Main Lens"},
        {"en-GB", "主摄镜头", "", "Main Lens"},       // region falls back to the language
        {"de", "主摄镜头", "", "主摄镜头"},            // no table: the development region has none either
        {"fr", "broken", "", "broken"},                // malformed table ignored
        {"en", "missing", "", "missing"},              // missing key with an empty default shows the key
        {"en", "missing", "Default", "Default"},
    };
    for (const auto& c : cases) {
        ProcessInfo::processInfo().preferredLanguages = {c.language};
        EXPECT_EQ(bundle.localizedString(c.key, c.value), c.expected) << c.language << " " << c.key;
    }
    std::filesystem::remove_all(root);
}

TEST(URL, ParsesAndRefusesAsThePlatformDoes) {
    auto url = URL::fromString("quorvelapp://widget_open?device=99");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "quorvelapp");
    EXPECT_EQ(url->host(), "widget_open");
    ASSERT_EQ(url->queryItems().size(), 1u);
    EXPECT_EQ(url->queryItems()[0], (URLQueryItem{"device", "99"}));
    for (const char* bad : {"", "has space://x", "quorvelapp://x y", "a://b?c=%zz", "http://[bad", "1abc:def", "x:y|z"})
        EXPECT_FALSE(URL::fromString(bad).has_value()) << bad;
}

TEST(URL, PathExtensionRules) {
    struct Case { const char* path; const char* last; const char* extension; };
    const Case cases[] = {
        {"/tmp/IMG_1.CR2", "IMG_1.CR2", "CR2"}, {"/tmp/a.tar.gz", "a.tar.gz", "gz"}, {"/tmp/noext", "noext", ""},
        {"/tmp/.hidden", ".hidden", ""},       {"/tmp/trailing.", "trailing.", ""}, {"/tmp/dir.d/", "dir.d", "d"},
        {"/tmp/with space.dng", "with space.dng", "dng"}, {"/tmp/a.b c", "a.b c", ""},
    };
    for (const auto& c : cases) {
        auto url = URL::fileURLWithPath(c.path);
        EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
        EXPECT_EQ(url.pathExtension(), c.extension) << c.path;
    }
    EXPECT_EQ(URL::fileURLWithPath("/tmp/a b.dng").path(), "/tmp/a b.dng");
}

TEST(UUID, IsRandomUpperCase84441) {
    std::string a = UUID().uuidString(), b = UUID().uuidString();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(a[i], '-');
        }
        else {
            EXPECT_TRUE(std::isdigit(a[i]) || (a[i] >= 'A' && a[i] <= 'F')) << a;
        }
    }
}

namespace {

// A folder of its own under the temporary folder, removed with what is in it.
struct ScratchFolder {
    std::string path = System::makeUniqueDirectory(std::filesystem::temp_directory_path().string(), "foundation-tests-").value();
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string contents(const std::string& path) { return System::readFileIfPresent(path).value().value_or("<none>"); }

}  // namespace

// A non-blocking pipe tells "nothing yet" apart from "ended" and "full" apart from "gone": the
// launcher keeps waiting on the first of each and stops on the second.
TEST(System, NonBlockingPipeEnds) {
    ASSERT_TRUE(System::ignoreBrokenPipes().ok());
    auto pipe = System::makePipe().release();
    ASSERT_TRUE(System::setNonBlocking(pipe.readEnd.get(), "read end").ok());
    ASSERT_TRUE(System::setNonBlocking(pipe.writeEnd.get(), "write end").ok());
    char buffer[16];
    EXPECT_EQ(System::readSome(pipe.readEnd.get(), buffer, sizeof buffer, "pipe").value(), std::nullopt) << "empty, writer still there";
    EXPECT_EQ(System::readAvailable(pipe.readEnd.get(), buffer, sizeof buffer, "pipe").value(), 0u);
    ASSERT_EQ(System::writeSome(pipe.writeEnd.get(), "abc", "pipe").value(), 3u);
    ASSERT_EQ(System::readSome(pipe.readEnd.get(), buffer, sizeof buffer, "pipe").value(), 3u);
    EXPECT_EQ(std::string_view(buffer, 3), "abc");

    // Far more than a pipe holds: some is taken, then nothing until the reader reads.
    const std::string large(4 << 20, 'x');
    const size_t taken = System::writeSome(pipe.writeEnd.get(), large, "pipe").value();
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, large.size());
    EXPECT_EQ(System::writeSome(pipe.writeEnd.get(), large, "pipe").value(), 0u) << "full";

    pipe.writeEnd.reset();
    std::string drained;
    char chunk[65536];
    while (const auto n = System::readSome(pipe.readEnd.get(), chunk, sizeof chunk, "pipe").value()) {
        if (*n == 0) break;
        drained.append(chunk, *n);
    }
    EXPECT_EQ(drained.size(), taken);
    EXPECT_EQ(System::readSome(pipe.readEnd.get(), buffer, sizeof buffer, "pipe").value(), 0u) << "writer gone: the end";

    auto reversed = System::makePipe().release();
    reversed.readEnd.reset();
    const auto broken = System::writeSome(reversed.writeEnd.get(), "abc", "the child's input");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().posixCode, EPIPE);
}

TEST(FileManager, MoveNeverReplacesWhatIsAtTheDestination) {
    ScratchFolder folder;
    writeFile(folder / "a", "first");
    writeFile(folder / "b", "second");
    const auto& files = FileManager::defaultManager();
    const auto refused = files.moveItem(URL::fileURLWithPath(folder / "a"), URL::fileURLWithPath(folder / "b"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().posixCode, EEXIST);
    EXPECT_EQ(contents(folder / "a"), "first");
    EXPECT_EQ(contents(folder / "b"), "second");

    ASSERT_TRUE(files.moveItem(URL::fileURLWithPath(folder / "a"), URL::fileURLWithPath(folder / "c")).ok());
    EXPECT_EQ(contents(folder / "a"), "<none>");
    EXPECT_EQ(contents(folder / "c"), "first");
}

// A link whose target is gone: it is there as a link (it has a date), but no file is at its path.
TEST(FileManager, ALinkToNothingHasADateButNoFile) {
    ScratchFolder folder;
    std::filesystem::create_symlink(folder / "gone", folder / "link");
    const auto& files = FileManager::defaultManager();
    EXPECT_FALSE(files.fileExistsAtPath(folder / "link"));
    EXPECT_TRUE(files.contentModificationDate(URL::fileURLWithPath(folder / "link")).has_value());
    writeFile(folder / "gone", "here");
    EXPECT_TRUE(files.fileExistsAtPath(folder / "link"));
}

// How many threads the process can run at once, from fixture files laid out as the kernel shows
// them: the affinity mask's count, lowered by a cgroup's CPU quota (rounded up) in its own group or
// any group above it, in either cgroup version; files that are missing or malformed limit nothing.
TEST(UsableCores, HonoursTheAffinityAndTheCgroupQuota) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    const std::string v2Mount = "24 22 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    const std::string v1Mount = "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
                                "33 31 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
    const std::string inV2Group = "0::/app.slice/serve.scope\n";
    const std::string inV1Group = "5:memory:/app\n4:cpu,cpuacct:/app\n0::/\n";
    const struct {
        const char* what;
        Files files;
        unsigned affinity, expected;
    } cases[] = {
        {"no cgroup files at all", {}, 6, 6},
        {"an affinity of 0 still leaves one", {}, 0, 1},
        {"v2, no limit", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "max 100000\n"}}, 8, 8},
        {"v2, two CPUs' worth", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "200000 100000\n"}}, 8, 2},
        {"v2, one and a half rounded up", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "150000 100000\n"}}, 8, 2},
        {"v2, a tenth of one", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "10000 100000\n"}}, 8, 1},
        {"v2, a quota above the affinity", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "1600000 100000\n"}}, 3, 3},
        {"v2, the limit of a group above", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group},
                                            {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "max 100000\n"}, {"sys/fs/cgroup/app.slice/cpu.max", "300000 100000\n"}}, 8, 3},
        {"v2, the lowest of the groups above", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group},
                                                {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "400000 100000\n"}, {"sys/fs/cgroup/app.slice/cpu.max", "500000 100000\n"}}, 8, 4},
        {"v2, a container's own group mounted at the top", {{"proc/self/mountinfo", "24 22 0:22 /kubepods/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                                                            {"proc/self/cgroup", "0::/kubepods/pod1\n"}, {"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 8, 1},
        {"v2, a group outside the mount's root", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", "0::/elsewhere/x\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 8, 2},
        {"v2, malformed", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "lots\n"}}, 8, 8},
        {"v2, a zero period", {{"proc/self/mountinfo", v2Mount}, {"proc/self/cgroup", inV2Group}, {"sys/fs/cgroup/app.slice/serve.scope/cpu.max", "100000 0\n"}}, 8, 8},
        {"v1, no limit", {{"proc/self/mountinfo", v1Mount}, {"proc/self/cgroup", inV1Group},
                          {"sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_quota_us", "-1\n"}, {"sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}}, 8, 8},
        {"v1, two CPUs' worth", {{"proc/self/mountinfo", v1Mount}, {"proc/self/cgroup", inV1Group},
                                 {"sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_quota_us", "200000\n"}, {"sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}}, 8, 2},
        {"v1, the limit at the top", {{"proc/self/mountinfo", v1Mount}, {"proc/self/cgroup", inV1Group},
                                      {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "50000\n"}, {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 8, 1},
        {"v1, a quota of the memory hierarchy's files is not read", {{"proc/self/mountinfo", v1Mount}, {"proc/self/cgroup", inV1Group},
                                      {"sys/fs/cgroup/memory/app/cpu.cfs_quota_us", "100000\n"}, {"sys/fs/cgroup/memory/app/cpu.cfs_period_us", "100000\n"}}, 8, 8},
    };
    for (const auto& c : cases) {
        char pattern[] = "/tmp/quorvel-cores-XXXXXX";
        const std::string root = ::mkdtemp(pattern);
        for (const auto& [path, text] : c.files) writeFile(root + "/" + path, text);
        EXPECT_EQ(System::usableCoresForTesting(root, c.affinity), c.expected) << c.what;
        std::filesystem::remove_all(root);
    }
    // This process: never more than the machine has, and at least one.
    const unsigned here = System::usableCores();
    EXPECT_GE(here, 1u);
    EXPECT_LE(here, std::max(1u, std::thread::hardware_concurrency()));
}

// What openRegularFileForReading opens: a link followed only when asked, never a FIFO waited on,
// and `info` describing the file opened (the link's target, not the link).
TEST(System, OpenRegularFileForReadingOpensWhatItSays) {
    ScratchFolder folder;
    writeFile(folder / "photo", "twelve bytes");
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_symlink("../photo", folder / "sub/relative");
    std::filesystem::create_symlink(folder / "photo", folder / "absolute");
    std::filesystem::create_symlink(folder / "gone", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    using System::FollowLinks;
    struct Case {
        const char* name;
        FollowLinks follow;
        bool opens;
        const char* reason;  // in the error's description when it does not open
    };
    const Case cases[] = {
        {"photo", FollowLinks::yes, true, ""},
        {"photo", FollowLinks::no, true, ""},
        {"sub/relative", FollowLinks::yes, true, ""},
        {"absolute", FollowLinks::yes, true, ""},
        {"sub/relative", FollowLinks::no, false, "not a regular file"},
        {"absolute", FollowLinks::no, false, "not a regular file"},
        {"dangling", FollowLinks::yes, false, "doesn’t exist"},
        {"fifo", FollowLinks::yes, false, "not a regular file"},
        {"sub", FollowLinks::yes, false, "not a regular file"},
        {"missing", FollowLinks::yes, false, "doesn’t exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.follow == FollowLinks::yes ? ", following links" : ", not following links"));
        struct stat info {};
        auto opened = System::openRegularFileForReading(folder / c.name, info, c.name, c.follow);
        ASSERT_EQ(opened.ok(), c.opens) << (opened.ok() ? "" : opened.error().localizedDescription);
        if (c.opens) {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_size, 12);
            EXPECT_EQ(System::readAll(opened->get(), c.name).value(), "twelve bytes");
        } else {
            EXPECT_NE(opened.error().localizedDescription.find(c.reason), std::string::npos) << opened.error().localizedDescription;
        }
    }
}

// A file linked through its descriptor is the file that was opened, even once its path names
// another file, and a link opened through is never linked as a link.
TEST(System, HardLinkOpenFileLinksTheFileThatWasOpened) {
    ScratchFolder folder;
    writeFile(folder / "photo", "checked");
    std::filesystem::create_symlink("photo", folder / "link");
    struct stat info {};
    auto opened = System::openRegularFileForReading(folder / "link", info, "link").release();
    // The link is turned to another file once the first was opened (and checked).
    writeFile(folder / "other", "swapped in");
    std::filesystem::remove(folder / "link");
    std::filesystem::create_symlink("other", folder / "link");
    ASSERT_TRUE(System::hardLinkOpenFile(opened.get(), folder / "copy").ok());
    struct stat copy {};
    ASSERT_EQ(::lstat((folder / "copy").c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(contents(folder / "copy"), "checked");
    EXPECT_EQ(System::hardLinkOpenFile(opened.get(), folder / "copy").error().posixCode, EEXIST);
}
