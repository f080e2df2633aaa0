// The phone's server in parts: the names of uploaded files, the request policy, the decoding of
// paths, the event hub on a virtual clock, when a watched folder's changes are told, and the upload
// store.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "ChangeGate.h"
#include "EventHub.h"
#include "HttpServer.h"
#include "RequestPolicy.h"
#include "commands/ServeCommand.h"
#include "UploadStore.h"

// When the build watcher tells the pages, on a made-up clock: the times follow from the rules in
// ChangeGate.h (150 ms of quiet after a finished write, two seconds at most after the first).
TEST(ChangeGate, TellsABuildOnlyOnceItsWritesAreFinished) {
    using Counts = device::ChangeGate::Counts;
    struct Event {
        double at;  // seconds
        std::uint32_t mask;
    };
    struct Case {
        const char* what;
        Counts counts;
        int quietMs;
        std::vector<Event> events;
        std::vector<double> told;  // seconds
    };
    constexpr std::uint32_t Create = IN_CREATE, Modify = IN_MODIFY, Closed = IN_CLOSE_WRITE, MovedTo = IN_MOVED_TO, Deleted = IN_DELETE;
    const std::vector<Case> cases = {
        {"a slow linker writes the program in pieces, with long pauses: told after it closes it", Counts::finishedWrites, 150,
         {{0, Create}, {0.1, Modify}, {1.0, Modify}, {2.5, Modify}, {3.0, Closed}}, {3.15}},
        {"a program written beside and renamed into place", Counts::finishedWrites, 150, {{1.0, MovedTo}}, {1.15}},
        {"the old program taken away first", Counts::finishedWrites, 150, {{0, Deleted}, {0.01, Create}, {0.5, Closed}}, {0.65}},
        {"a program taken away and never written again: nothing to redraw", Counts::finishedWrites, 150, {{0, Deleted}}, {}},
        {"three programs finished in a row: told once", Counts::finishedWrites, 150, {{0, Closed}, {0.1, Closed}, {0.2, MovedTo}}, {0.35}},
        {"a build that keeps finishing files: told two seconds after the first, then after the quiet", Counts::finishedWrites, 150,
         [] {
             std::vector<Event> every100ms;
             for (int i = 0; i <= 30; ++i) every100ms.push_back({i * 0.1, Closed});
             return every100ms;
         }(),
         {2.0, 3.15}},
        {"the settings suite: every change, at once, a removal too", Counts::everyChange, 0, {{0, Create}, {1.0, Deleted}}, {0, 1.0}},
    };
    using Clock = device::ChangeGate::Clock;
    const Clock::time_point start{};
    const auto at = [&](double seconds) { return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
    const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device::ChangeGate gate(std::chrono::milliseconds(c.quietMs), c.counts);
        std::vector<double> told;
        // The watcher looks whenever a change falls due, and whenever an event comes.
        const auto tellUntil = [&](Clock::time_point now) {
            while (const auto due = gate.dueAt()) {
                if (*due > now) break;
                ASSERT_TRUE(gate.tell(*due));
                told.push_back(seconds(*due));
            }
        };
        for (const auto& event : c.events) {
            tellUntil(at(event.at));
            (void)gate.saw(event.mask, at(event.at));
        }
        tellUntil(at(1e6));
        ASSERT_EQ(told.size(), c.told.size()) << ::testing::PrintToString(told);
        for (size_t i = 0; i < told.size(); ++i) EXPECT_NEAR(told[i], c.told[i], 1e-6) << i;
    }
}

// Names of uploaded files: whatever the browser sends, one safe file name comes out.
TEST(UploadName, IsOneSafeFileNameWhateverIsSent) {
    const struct {
        std::string sent, expected;
    } cases[] = {
        {"IMG_0042.CR3", "IMG_0042.CR3"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\photo.DNG", "photo.DNG"},
        {"/absolute/path/IMG 1.CR3", "IMG_1.CR3"},
        {"..", "upload"},
        {".hidden.CR3", "hidden.CR3"},
        {"", "upload"},
        {"dir/", "upload"},
        {"照片.CR3", "______.CR3"},  // two UTF-8 characters, three bytes each
        {"a\nb\tc.CR3", "a_b_c.CR3"},
        {"$(rm -rf ~).CR3", "__rm_-rf___.CR3"},
        {std::string(300, 'x') + ".CR3", std::string(96, 'x') + ".CR3"},
    };
    for (const auto& c : cases) EXPECT_EQ(device::sanitizedUploadName(c.sent), c.expected) << c.sent;
}

// Who may use the server, decided from headers alone: each row a request a browser, a command-line
// client or an attacker's page could send, and the status it must get (0: allowed).
TEST(RequestPolicy, AllowsOurPageAndCommandLineClientsOnly) {
    using device::RouteAudience;
    using device::RouteBody;
    const device::RouteRule api{{"GET"}, RouteBody::none, RouteAudience::ownPageOnly};
    const device::RouteRule write{{"POST"}, RouteBody::json, RouteAudience::ownPageOnly};
    const device::RouteRule upload{{"POST"}, RouteBody::upload, RouteAudience::ownPageOnly};
    const device::RouteRule page{{"GET"}, RouteBody::none, RouteAudience::linkedPage};
    const device::RouteRule script{{"GET"}, RouteBody::none, RouteAudience::anyone};
    const auto loopbackOnly = device::acceptedHostNames("127.0.0.1", {});
    const auto everywhere = device::acceptedHostNames("0.0.0.0", {"phone.lan"});
    const std::string self = "http://127.0.0.1:8470";
    using O = std::optional<std::string>;
    const O none;
    const struct {
        const char* what;
        device::RouteRule rule;
        const std::vector<std::string>& names;
        std::string method;
        O host, origin, referer, type;
        int status;
        O site = std::nullopt;  // Sec-Fetch-Site
    } cases[] = {
        {"the page itself", page, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 0},
        {"a HEAD of the page", page, loopbackOnly, "HEAD", "localhost:8470", none, none, none, 0},
        {"the page linked from another site", page, loopbackOnly, "GET", "127.0.0.1:8470", none, "http://evil.example/", none, 0},
        {"a command-line read", api, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 0},
        {"our page's read", api, loopbackOnly, "GET", "127.0.0.1:8470", none, self + "/", none, 0},
        {"our page's write", write, loopbackOnly, "POST", "127.0.0.1:8470", self, self + "/", "application/json", 0},
        {"our page over IPv6", write, loopbackOnly, "POST", "[::1]:8470", "http://[::1]:8470", none, "application/json; charset=utf-8", 0},
        {"a command-line write", write, loopbackOnly, "POST", "localhost", none, none, "application/json", 0},
        {"an upload from curl", upload, loopbackOnly, "POST", "127.0.0.1:8470", none, none, "application/x-www-form-urlencoded", 0},
        {"an upload with no type", upload, loopbackOnly, "POST", "127.0.0.1:8470", none, none, none, 0},
        {"no Host", api, loopbackOnly, "GET", none, none, none, none, 400},
        {"a Host with text after the IPv6 literal", api, loopbackOnly, "GET", "[::1]evil.example:8470", none, none, none, 400},
        {"a Host with a port that is not one", api, loopbackOnly, "GET", "127.0.0.1:80x", none, none, none, 400},
        {"a Host with a path", api, loopbackOnly, "GET", "127.0.0.1/x", none, none, none, 400},
        {"a rebinding page's Host", api, loopbackOnly, "GET", "evil.example:8470", none, none, none, 403},
        {"a rebinding page's Host, listening everywhere", write, everywhere, "POST", "evil.example:8470", none, none, "application/json", 403},
        {"the wildcard itself as a Host", api, everywhere, "GET", "0.0.0.0:8470", none, none, none, 403},
        {"a name given with --allow-host", api, everywhere, "GET", "PHONE.lan:8470", none, none, none, 0},
        {"a foreign Origin reading events", api, loopbackOnly, "GET", "127.0.0.1:8470", "http://evil.example", none, none, 403},
        {"a foreign Origin writing", write, loopbackOnly, "POST", "127.0.0.1:8470", "http://evil.example", none, "application/json", 403},
        {"our Origin on another port", write, loopbackOnly, "POST", "127.0.0.1:8470", "http://127.0.0.1:9999", none, "application/json", 403},
        {"an https Origin of the same name", write, loopbackOnly, "POST", "127.0.0.1:8470", "https://127.0.0.1:8470", none, "application/json", 403},
        {"an opaque Origin", write, loopbackOnly, "POST", "127.0.0.1:8470", "null", none, "application/json", 403},
        {"a foreign Referer and no Origin", write, loopbackOnly, "POST", "127.0.0.1:8470", none, "http://evil.example/x", "application/json", 403},
        {"a Referer naming us in its path only", api, loopbackOnly, "GET", "127.0.0.1:8470", none, "http://evil.example/http://127.0.0.1:8470/", none, 403},
        {"a foreign Origin whose name begins with ours", api, loopbackOnly, "GET", "localhost", "http://localhost.evil.example", none, none, 403},
        {"a foreign Referer whose name begins with ours", write, loopbackOnly, "POST", "localhost:8470", none, "http://localhost.evil.example/", "application/json", 403},
        {"a foreign Origin naming us as its user", api, loopbackOnly, "GET", "localhost", "http://localhost@evil.example", none, none, 403},
        {"a Referer that is no URL", api, loopbackOnly, "GET", "127.0.0.1:8470", none, "127.0.0.1:8470", none, 403},
        {"a write to a read-only address", api, loopbackOnly, "POST", "127.0.0.1:8470", none, none, none, 405},
        {"a read of a write-only address", write, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 405},
        {"a JSON write sent as a form", write, loopbackOnly, "POST", "127.0.0.1:8470", none, none, "application/x-www-form-urlencoded", 415},
        {"a JSON write sent as text", write, loopbackOnly, "POST", "127.0.0.1:8470", none, none, "text/plain", 415},
        {"a multipart upload", upload, loopbackOnly, "POST", "127.0.0.1:8470", none, none, "multipart/form-data; boundary=x", 415},
        // An <img referrerpolicy=no-referrer> sends neither Origin nor Referer, but a browser says where it comes from.
        {"an image from a page on another port", api, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 403, "same-site"},
        {"an image from another site", api, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 403, "cross-site"},
        {"a write from another site's page", write, loopbackOnly, "POST", "127.0.0.1:8470", none, none, "application/json", 403, "cross-site"},
        {"the page's script in another site's page", script, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 403, "cross-site"},
        {"another site, said in capitals", api, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 403, "Same-Site"},
        {"the page opened from a link on another site", page, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 0, "cross-site"},
        {"the page opened from another port", page, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 0, "same-site"},
        {"our page's own fetch", write, loopbackOnly, "POST", "127.0.0.1:8470", self, self + "/", "application/json", 0, "same-origin"},
        {"an address typed by the user", api, loopbackOnly, "GET", "127.0.0.1:8470", none, none, none, 0, "none"},
    };
    for (const auto& c : cases) {
        const auto verdict = device::judgeRequest({c.method, c.host, c.origin, c.referer, c.type, c.site}, c.rule, c.names);
        EXPECT_EQ(verdict.status, c.status) << c.what << ": " << verdict.reason;
        if (c.status != 0) EXPECT_FALSE(verdict.reason.empty()) << c.what;
    }
}

TEST(RequestPolicy, ReadsAHostHeaderStrictly) {
    const struct {
        std::string header;
        std::optional<std::string> name;
    } cases[] = {
        {"localhost", "localhost"},
        {"LocalHost:8470", "localhost"},
        {"127.0.0.1:0", "127.0.0.1"},
        {"[::1]:8470", "[::1]"},
        {"[::1]", "[::1]"},
        {"[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]"},
        {"[::1]evil.example:8470", std::nullopt},
        {"[::1]:8470:1", std::nullopt},
        {"[::1", std::nullopt},
        {"[]:80", std::nullopt},
        {"[evil.example]", std::nullopt},
        {"localhost:", std::nullopt},
        {"localhost:65536", std::nullopt},
        {"localhost:123456", std::nullopt},
        {"", std::nullopt},
        {":8470", std::nullopt},
        {"local host", std::nullopt},
        {"user@localhost", std::nullopt},
        {std::string("localhost\0.evil", 15), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(device::hostNameOf(c.header), c.name) << c.header;
}

TEST(RequestPolicy, AcceptsTheNamesItListensAs) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(device::acceptedHostNames("127.0.0.1", {}), (Names{"localhost", "127.0.0.1", "[::1]", "127.0.0.1"}));
    EXPECT_EQ(device::acceptedHostNames("::", {}), (Names{"localhost", "127.0.0.1", "[::1]"}));
    EXPECT_EQ(device::acceptedHostNames("192.168.1.5", {"Phone.LAN", "not a name"}), (Names{"localhost", "127.0.0.1", "[::1]", "192.168.1.5", "phone.lan"}));
    EXPECT_EQ(device::acceptedHostNames("fe80::1", {}), (Names{"localhost", "127.0.0.1", "[::1]", "[fe80::1]"}));
}

TEST(PercentDecoding, RefusesWhatWouldCutOrBendAPath) {
    using device::DecodeAs;
    const struct {
        std::string text;
        DecodeAs as;
        std::optional<std::string> decoded;
    } cases[] = {
        {"/phone/%2e%2E/x", DecodeAs::path, "/phone/../x"},
        {"/a+b", DecodeAs::path, "/a+b"},
        {"a+b", DecodeAs::queryPart, "a b"},
        {"%E7%85%A7.CR3", DecodeAs::queryPart, "\xE7\x85\xA7.CR3"},
        {"/phone/phone.json%00.png", DecodeAs::path, std::nullopt},
        {"/phone/a%0Ab", DecodeAs::path, std::nullopt},
        {"/phone/a%7f", DecodeAs::path, std::nullopt},
        {"a%09b", DecodeAs::queryPart, "a\tb"},
        {"a%00b", DecodeAs::queryPart, std::nullopt},
        {"/x%", DecodeAs::path, std::nullopt},
        {"/x%4", DecodeAs::path, std::nullopt},
        {"/x%zz", DecodeAs::path, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(device::percentDecoded(c.text, c.as), c.decoded) << c.text;
}

// A body's framing from its Transfer-Encoding fields, as HTTP/1.1 reads them: only a list that ends
// in chunked has an end, and of those this server decodes chunked alone.
TEST(TransferCoding, OnlyALastChunkedFramesABody) {
    using device::TransferCoding;
    using Fields = std::vector<std::string_view>;
    const struct {
        Fields fields;
        TransferCoding coding;
    } cases[] = {
        {{}, TransferCoding::none},
        {{"chunked"}, TransferCoding::chunked},
        {{"Chunked"}, TransferCoding::chunked},
        {{" chunked\t"}, TransferCoding::chunked},
        {{", chunked,"}, TransferCoding::chunked},  // empty list elements count for nothing
        {{"identity"}, TransferCoding::unframed},
        {{"chunked, gzip"}, TransferCoding::unframed},
        {{"chunked", "gzip"}, TransferCoding::unframed},  // two fields are one list
        {{"chunked;ext=1"}, TransferCoding::unframed},
        {{"chunkedx"}, TransferCoding::unframed},
        {{""}, TransferCoding::unframed},
        {{" , "}, TransferCoding::unframed},
        {{"gzip, chunked"}, TransferCoding::unsupported},
        {{"gzip", "chunked"}, TransferCoding::unsupported},
        {{"chunked, chunked"}, TransferCoding::unsupported},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto field : c.fields) shown += "[" + std::string(field) + "]";
        EXPECT_EQ(device::transferCodingOf(c.fields), c.coding) << shown;
    }
}

// The bytes a chunked body's parser waits on, each a line of framing: only CRLF ends one, and a
// line that ends in a bare line feed is refused rather than waited on for ever.
TEST(ChunkFraming, FindsALineEndedByABareLineFeed) {
    const struct {
        std::string_view pending;
        bool bare;
    } cases[] = {
        {"5\nhello\n0\n\n", true},       // every line bare
        {"\n0\r\n\r\n", true},           // the line after a chunk's data
        {"5;name=x\nhello", true},         // with an extension
        {"5\r\nhel\nlo\r\n", false},       // a line feed in the data is data
        {"5\r", false},                     // the line feed still to come
        {"\r\n0\r\n\r\n", false},
        {"\r\n0\n\n", true},            // the last chunk's size line, after the data's CRLF
        {"", false},
        {"ff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(device::framingLineEndsBare(c.pending), c.bare) << c.pending;
}

namespace {

// A page's connection as the hub sees it: what it was sent.
struct RecordingSink : device::EventSink {
    std::vector<std::string> heard;
    void sendEvent(std::string_view text) override { heard.emplace_back(text); }
};

using Clock = device::EventHub::Clock;
const Clock::time_point kStart{std::chrono::hours(1)};

}  // namespace

TEST(EventHub, CapsSubscribersAndHoldsNoneAlive) {
    device::EventHub hub(2, std::chrono::seconds(15));
    auto first = std::make_shared<RecordingSink>(), second = std::make_shared<RecordingSink>(), third = std::make_shared<RecordingSink>();
    EXPECT_TRUE(hub.subscribe(first, kStart));
    EXPECT_TRUE(hub.subscribe(second, kStart));
    EXPECT_FALSE(hub.subscribe(third, kStart)) << "a third page over a cap of two";
    EXPECT_TRUE(third->heard.empty());
    // A page that has gone frees its place; the hub kept nothing of it alive.
    std::weak_ptr<RecordingSink> gone = first;
    first.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(hub.subscriberCount(), 1u);
    EXPECT_TRUE(hub.subscribe(third, kStart));
}

TEST(EventHub, GivesEveryPageEachChangeAfterItsGreeting) {
    device::EventHub hub(10, std::chrono::seconds(15));
    std::vector<std::shared_ptr<RecordingSink>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_shared<RecordingSink>());
        ASSERT_TRUE(hub.subscribe(pages.back(), kStart));
    }
    pages[1].reset();  // closed before the change
    hub.publish("settings", "7", kStart + std::chrono::seconds(1));
    hub.publish("settings", "8", kStart + std::chrono::seconds(2));
    const std::vector<std::string> expected = {"retry: 1000\n\n", "event: settings\ndata: 7\n\n", "event: settings\ndata: 8\n\n"};
    EXPECT_EQ(pages[0]->heard, expected);
    EXPECT_EQ(pages[2]->heard, expected);
}

// Time passes only as the test says: a heartbeat goes to a page that has heard nothing for the
// period, and only to it.
TEST(EventHub, SendsAHeartbeatToQuietPagesOnly) {
    const auto period = std::chrono::seconds(15);
    device::EventHub hub(10, period);
    auto early = std::make_shared<RecordingSink>(), late = std::make_shared<RecordingSink>();
    ASSERT_TRUE(hub.subscribe(early, kStart));
    ASSERT_TRUE(hub.subscribe(late, kStart + std::chrono::seconds(10)));
    const struct {
        Clock::duration at;
        size_t earlyHeard, lateHeard;
    } steps[] = {
        {std::chrono::seconds(14), 1, 1},  // nobody quiet for 15 s yet
        {std::chrono::seconds(15), 2, 1},  // the early page is
        {std::chrono::seconds(24), 2, 1},
        {std::chrono::seconds(25), 2, 2},  // the late page is
        {std::chrono::seconds(30), 3, 2},
    };
    for (const auto& step : steps) {
        hub.tick(kStart + step.at);
        EXPECT_EQ(early->heard.size(), step.earlyHeard) << "at " << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << " s";
        EXPECT_EQ(late->heard.size(), step.lateHeard) << "at " << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << " s";
    }
    EXPECT_EQ(early->heard.back(), ": still here\n\n");
    // A change counts as hearing something: no heartbeat follows it within the period.
    hub.publish("settings", "1", kStart + std::chrono::seconds(31));
    hub.tick(kStart + std::chrono::seconds(45));
    EXPECT_EQ(early->heard.back(), "event: settings\ndata: 1\n\n");
}

namespace {

std::size_t openDescriptors() {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
    return count;
}

struct TemporaryPhone {
    std::filesystem::path root;
    TemporaryPhone() {
        char pattern[] = "/tmp/quorvel-upload-store-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    ~TemporaryPhone() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

TEST(UploadStore, KeepsEachUploadInItsOwnFolderUntilItIsDropped) {
    TemporaryPhone phone;
    const auto tmp = (phone.root / "tmp").string();
    auto store = device::UploadStore::open(tmp);
    ASSERT_TRUE(store.ok()) << store.error().localizedDescription;
    const std::size_t descriptorsBefore = openDescriptors();
    std::string path;
    {
        auto upload = store->create("IMG_1.CR3");
        ASSERT_TRUE(upload.ok()) << upload.error().localizedDescription;
        auto second = store->create("IMG_1.CR3");  // the same name twice does not collide
        ASSERT_TRUE(second.ok()) << second.error().localizedDescription;
        EXPECT_NE(upload->path(), second->path());
        ASSERT_TRUE(upload->append("II*").ok());
        ASSERT_TRUE(upload->append(std::string(1, '\0')).ok());
        ASSERT_TRUE(upload->finish().ok());
        EXPECT_EQ(upload->size(), 4u);
        path = upload->path();
        EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), tmp);
        EXPECT_EQ(std::filesystem::file_size(path), 4u);
        auto moved = std::move(*upload);  // the folder goes with the last owner, once
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "an upload left a descriptor open";
}

TEST(UploadStore, ClearsOnlyItsOwnOldFolders) {
    TemporaryPhone phone;
    const auto tmp = phone.root / "tmp";
    std::filesystem::create_directories(tmp);
    const auto twoHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    const struct {
        const char* name;
        bool isFolder, old, remains;
    } entries[] = {
        {"upload-KILLED", true, true, false},
        {"upload-IN-FLIGHT", true, false, true},
        {"upload-a-file", false, true, true},
        {"someone-elses", true, true, true},
    };
    for (const auto& e : entries) {
        const auto path = tmp / e.name;
        if (e.isFolder) std::filesystem::create_directories(path / "inside");
        else std::ofstream(path) << "x";
        if (e.old) std::filesystem::last_write_time(path, twoHoursAgo);
    }
    auto store = device::UploadStore::open(tmp.string());
    ASSERT_TRUE(store.ok());
    store->removeStale(std::chrono::hours(1));
    for (const auto& e : entries) EXPECT_EQ(std::filesystem::exists(tmp / e.name), e.remains) << e.name;
}

// The uploads of one store hold at most its budget together: a reservation that would pass it is
// refused whole, and an upload that goes gives its bytes back.
TEST(UploadStore, KeepsItsUploadsWithinTheirBudget) {
    TemporaryPhone phone;
    auto store = device::UploadStore::open((phone.root / "tmp").string(), 10);
    ASSERT_TRUE(store.ok()) << store.error().localizedDescription;
    auto second = store->create("b.CR3");
    ASSERT_TRUE(second.ok());
    {
        auto first = store->create("a.CR3");
        ASSERT_TRUE(first.ok());
        EXPECT_TRUE(first->reserve(6));
        EXPECT_FALSE(second->reserve(5)) << "6 + 5 bytes over a budget of 10";
        EXPECT_EQ(store->bytesHeld(), 6u) << "a refused reservation takes nothing";
        EXPECT_TRUE(second->reserve(4));
        EXPECT_FALSE(second->reserve(1));
        EXPECT_FALSE(second->reserve(UINT64_MAX)) << "a reservation that would overflow the count";
        auto moved = std::move(*first);  // moving an upload moves its reservation, once
        EXPECT_EQ(store->bytesHeld(), 10u);
    }
    EXPECT_EQ(store->bytesHeld(), 4u) << "the upload that went gave its 6 bytes back";
    EXPECT_TRUE(second->reserve(6));
    EXPECT_EQ(store->maxBytesHeld(), 10u);
}

// A stop that ends many uploads gathers their folders and removes them together: none is left
// behind, written or not, whatever the number of threads, and an upload that goes afterwards
// removes its own folder again.
TEST(UploadStore, RemovesTheFoldersOfUploadsEndedTogether) {
    for (const unsigned threads : {0u, 1u, 4u, 64u}) {
        TemporaryPhone phone;
        const auto tmp = (phone.root / "tmp").string();
        auto store = device::UploadStore::open(tmp);
        ASSERT_TRUE(store.ok()) << store.error().localizedDescription;
        std::vector<std::string> folders;
        store->gatherRemovals();
        {
            std::vector<device::Upload> uploads;
            for (int i = 0; i < 9; ++i) {
                auto upload = store->create("IMG_" + std::to_string(i) + ".CR3");
                ASSERT_TRUE(upload.ok());
                if (i % 2) ASSERT_TRUE(upload->append("II*").ok());  // half written
                folders.push_back(std::filesystem::path(upload->path()).parent_path().string());
                uploads.push_back(std::move(*upload));
            }
        }
        for (const auto& folder : folders) EXPECT_TRUE(std::filesystem::exists(folder)) << "gathered, not yet removed: " << folder;
        store->removeGathered(threads);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << threads << " threads";
        {
            auto later = store->create("late.CR3");
            ASSERT_TRUE(later.ok());
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "an upload after the gathering removes its own folder";
    }
}

TEST(UploadStore, RefusesALinkInPlaceOfTheTmpFolder) {
    TemporaryPhone phone;
    std::filesystem::create_directories(phone.root / "elsewhere");
    std::filesystem::create_directory_symlink(phone.root / "elsewhere", phone.root / "tmp");
    EXPECT_FALSE(device::UploadStore::open((phone.root / "tmp").string()).ok());
}

// A vanished page's stream goes unacknowledged from the first heartbeat it misses, at most one
// heartbeat after it went: it is found within heartbeat + user timeout, which must stay within the
// dead-stream timeout (with a second's floor on the user timeout), and a quiet stream's probes
// (half the timeout idle, then three a sixth of it apart) end within the timeout too.
TEST(DeadStreamProbes, FindAVanishedPageWithinTheTimeout) {
    struct Case {
        long deadStreamMs, heartbeatMs;
        int userTimeoutMs;
    };
    const Case cases[] = {
        {30000, 15000, 15000},  // the defaults: 15 s of heartbeat, then 15 s unacknowledged
        {30000, 5000, 25000},
        {10000, 15000, 1000},  // a heartbeat longer than the timeout: the floor
        {6000, 1000, 5000},
    };
    for (const auto& c : cases) {
        device::ServerLimits limits;
        limits.deadStreamTimeout = std::chrono::milliseconds(c.deadStreamMs);
        limits.heartbeat = std::chrono::milliseconds(c.heartbeatMs);
        const auto probes = device::deadStreamProbes(limits);
        EXPECT_EQ(probes.userTimeoutMs, c.userTimeoutMs) << c.deadStreamMs << " ms, heartbeat " << c.heartbeatMs << " ms";
        EXPECT_LE((probes.idleSeconds + probes.count * probes.intervalSeconds) * 1000L, std::max(c.deadStreamMs, 4000L)) << c.deadStreamMs << " ms";  // whole seconds, one at least each
    }
}
