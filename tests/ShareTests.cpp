// The share extension with real files and real faults, driven the way the system drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ShareViewController.h"
#include "TestPhone.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/System.h"
#include "UIKit/ShareExtensionHost.h"

using namespace Foundation;
using testing_support::TestPhone;
using ExtensionKit::Protocol::Attachment;
using ExtensionKit::Protocol::ShareRequest;
namespace fs = std::filesystem;

namespace {

// The virtual clock starts on a whole second of the real time, so that files the tests write
// with the real clock's dates are as fresh as they look.
const double kNow = std::floor(dispatch::now());

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatch::useVirtualClock(kNow);
        m_files = testing_support::makeTempDirectory("shared-files");
    }
    void TearDown() override {
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(m_files, ec);
    }

    std::string file(const std::string& name, size_t size = 4096) {
        std::string path = m_files + "/" + name;
        std::ofstream out(path, std::ios::binary);
        std::string chunk(size, 'r');
        out << chunk;
        return path;
    }

    nlohmann::json share(std::vector<Attachment> attachments, ShareRequest options = {}) {
        options.attachments = std::move(attachments);
        return testing_support::served(UIKit::runShareRequest(options, [] { return std::make_shared<share::ShareViewController>(); }));
    }
    nlohmann::json shareOne(const std::string& path, std::vector<std::string> types, ShareRequest options = {}) {
        return share({Attachment{path, std::move(types)}}, options);
    }

    std::string inbox() const { return phone.containerPath() + "/shared_photos"; }
    std::vector<std::string> inboxEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(inbox(), ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::optional<PlistValue> record() const {
        auto suite = phone.suite();
        return suite ? suite->objectForKey("pending_shared_photo") : std::nullopt;
    }
    // A small file system of its own over the inbox; skipped where the machine allows no mounts.
    bool mountInbox(const std::string& options) {
        fs::create_directories(inbox());
        if (::mount("tmpfs", inbox().c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        m_mounts.push_back(inbox());
        return true;
    }
    void setModified(const std::string& path, double seconds) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(seconds);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    TestPhone phone{"ShareTessiq"};
    std::string m_files;
    std::vector<std::string> m_mounts;
};

// Every failure shows exactly one message after the importing text and completes 1.2 s later with no items.
void expectFailure(const nlohmann::json& answer, const std::string& key) {
    ASSERT_EQ(answer["messages"].size(), 2u) << answer.dump();
    EXPECT_EQ(answer["messages"][0]["key"], "share_importing");
    EXPECT_EQ(answer["messages"][1]["key"], key);
    ASSERT_FALSE(answer["completed"].is_null());
    EXPECT_NEAR(answer["completed"]["at"].get<double>() - answer["messages"][1]["at"].get<double>(), 1.2, 1e-6);
    EXPECT_EQ(answer["completed"]["items"], 0);
    EXPECT_TRUE(answer["opened"].is_null());
}

bool isUuidName(const std::string& name, const std::string& extension) {
    std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    if (!extension.empty() && name.substr(name.size() - extension.size()) != extension) return false;
    return base.size() == 36 && base[8] == '-' && base[13] == '-' && base[18] == '-' && base[23] == '-' &&
           std::all_of(base.begin(), base.end(), [](char c) { return c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F'); });
}

}  // namespace

TEST_F(ShareTest, ChoosesTheTypeInOrderOfPreference) {
    struct Case { const char* name; std::vector<std::string> offered; const char* chosen; const char* outcome; };
    const Case cases[] = {
        {"IMG_1.CR3", {"public.camera-raw-image", "public.image"}, "public.camera-raw-image", nullptr},
        {"IMG_2.CR3", {"com.canon.cr3-raw-image"}, "public.camera-raw-image", nullptr},
        {"IMG_3.DNG", {"com.adobe.raw-image"}, "com.adobe.raw-image", nullptr},
        {"IMG_4.jpg", {"public.jpeg"}, "public.image", "share_needs_raw"},
        {"IMG_5.dng", {"public.image"}, "public.image", nullptr},
        {"notes.txt", {"public.plain-text"}, nullptr, "share_unsupported_type"},
        {"link", {"public.url"}, nullptr, "share_unsupported_type"},
    };
    for (const auto& c : cases) {
        auto answer = shareOne(file(c.name), c.offered);
        EXPECT_EQ(answer["chosenType"], c.chosen ? nlohmann::json(c.chosen) : nlohmann::json()) << c.name;
        if (c.outcome) expectFailure(answer, c.outcome);
        else EXPECT_EQ(answer["opened"], "quorvelapp://shared_photo") << c.name;
    }
}

TEST_F(ShareTest, EveryFailureRowShowsItsMessage) {
    auto raw = file("IMG_9.NEF");
    expectFailure(share({}, {.noItems = true}), "share_no_image");
    expectFailure(share({}), "share_no_image");  // an item without attachments
    expectFailure(shareOne(raw, {"public.camera-raw-image"}, {.loadFails = true}), "share_read_failed");
    phone.removeAppGroup();
    expectFailure(shareOne(raw, {"public.camera-raw-image"}), "share_appgroup_unavailable");
}

TEST_F(ShareTest, MessagesAreShownInTheUsersLanguage) {
    ProcessInfo::processInfo().preferredLanguages = {"zh-Hans"};
    auto answer = shareOne(file("a.jpg"), {"public.jpeg"});
    expectFailure(answer, "share_needs_raw");
    EXPECT_EQ(answer["messages"][1]["text"], "仅支持导入 RAW 照片。");
}

TEST_F(ShareTest, ASuccessfulImportHandsOffWithTheRecord) {
    auto answer = shareOne(file("IMG_0042.CR3", 10000), {"public.camera-raw-image"});
    ASSERT_EQ(answer["messages"].size(), 1u);  // the importing text stays
    EXPECT_EQ(answer["opened"], "quorvelapp://shared_photo");
    ASSERT_FALSE(answer["completed"].is_null());
    const std::string name = answer["inboxFile"];
    EXPECT_TRUE(isUuidName(name, "CR3")) << name;
    EXPECT_EQ(fs::file_size(inbox() + "/" + name), 10000u);
    EXPECT_EQ(inboxEntries(), std::vector<std::string>{name});  // nothing else, no partial file
    auto saved = record();
    ASSERT_TRUE(saved.has_value());
    const auto& dict = *saved->get<PlistDictionary>();
    EXPECT_EQ(dict.size(), 4u);
    EXPECT_EQ(dict.at("filename"), PlistValue(name));
    EXPECT_EQ(dict.at("is_raw"), PlistValue(true));
    EXPECT_EQ(dict.at("original_name"), PlistValue("IMG_0042.CR3"));
    ASSERT_TRUE(dict.at("timestamp").is<double>());
    EXPECT_DOUBLE_EQ(*dict.at("timestamp").get<double>(), kNow);
}

TEST_F(ShareTest, InboxNamesKeepTheExtensionOrHaveNone) {
    struct Case { const char* file; std::vector<std::string> types; const char* extension; };
    const Case cases[] = {{"upper.DNG", {"public.image"}, "DNG"}, {"noext", {"public.camera-raw-image"}, ""},
                          {"odd.xyz", {"public.camera-raw-image"}, "xyz"}};
    for (const auto& c : cases) {
        auto answer = shareOne(file(c.file), c.types);
        ASSERT_TRUE(answer["inboxFile"].is_string()) << c.file;
        EXPECT_TRUE(isUuidName(answer["inboxFile"], c.extension)) << answer["inboxFile"];
    }
    expectFailure(shareOne(file("plain"), {"public.image"}), "share_needs_raw");
}

TEST(RawRule, AsATable) {
    struct Case { const char* type; const char* name; bool raw; };
    const Case cases[] = {
        {"com.adobe.raw-image", "x.jpg", true},   {"public.camera-raw-image", "x", true},
        {"com.sony.arw-raw-image", "x.txt", true}, {"public.image", "x.dng", true},
        {"public.image", "x.DNG", true},           {"public.image", "x.k25", true},
        {"public.image", "x.x3f", true},           {"public.image", "x.jpg", false},
        {"public.image", "x", false},              {"", "x.cr2", true},
        {"", "x.heic", false},                     {"unknown.type", "x.raf", true},
        {"public.jpeg", "x.png", false},           {"public.image", "x.dng.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(share::isRawImage(c.type, c.name), c.raw) << c.type << " " << c.name;
    int count = 0;
    for (const char* e : {"dng", "nef", "nrw", "cr2", "cr3", "crw", "arw", "srf", "sr2", "raf", "rw2", "raw", "3fr", "fff",
                          "rwl", "x3f", "orf", "pef", "ptx", "srw", "iiq", "cap", "mrw", "mef", "erf", "dcr", "kdc", "k25"})
        count += share::isRawFileExtension(e);
    EXPECT_EQ(count, 28);
}

TEST_F(ShareTest, StaleEntriesGoAfterExactlyAnHour) {
    fs::create_directories(inbox() + "/old-folder/inner");
    auto target = file("keep-me.CR2");
    auto write = [&](const std::string& name) { std::ofstream(inbox() + "/" + name) << "x"; return inbox() + "/" + name; };
    setModified(write("exactly-an-hour.CR2"), kNow - 3600);
    setModified(write("a-second-more.CR2"), kNow - 3601);
    setModified(write(".hidden-old"), kNow - 7200);
    setModified(write("fresh.CR2"), kNow - 10);
    setModified(inbox() + "/old-folder", kNow - 4000);
    fs::create_symlink(target, inbox() + "/old-link");
    setModified(inbox() + "/old-link", kNow - 4000);

    // Rejected as not RAW, the import still cleans up.
    expectFailure(shareOne(file("x.jpg"), {"public.jpeg"}), "share_needs_raw");
    EXPECT_EQ(inboxEntries(), (std::vector<std::string>{"exactly-an-hour.CR2", "fresh.CR2"}));
    EXPECT_TRUE(fs::exists(target));  // the link went, its target did not
}

TEST_F(ShareTest, EntriesWithoutADateStay) {
    struct NoDates : FileManager {
        std::optional<Date> contentModificationDate(const URL&) const override { return std::nullopt; }
    };
    fs::create_directories(inbox());
    std::ofstream(inbox() + "/undated") << "x";
    setModified(inbox() + "/undated", kNow - 99999);
    share::removeStaleSharedPhotos(URL::fileURLWithPath(inbox(), PathKind::directory), NoDates());
    EXPECT_EQ(inboxEntries(), std::vector<std::string>{"undated"});
    share::removeStaleSharedPhotos(URL::fileURLWithPath(inbox(), PathKind::directory));
    EXPECT_TRUE(inboxEntries().empty());
}

TEST_F(ShareTest, AFullFileSystemLeavesNoPartialFileAndNoRecord) {
    phone.set("pending_shared_photo", PlistValue("previous"));
    if (!mountInbox("size=64k")) GTEST_SKIP() << "no tmpfs mounts on this machine";
    // The message says what happened and names the file the user shared, never the hidden copy,
    // in each language the extension ships.
    const std::vector<std::tuple<const char*, const char*, const char*>> languages = {
        {"en", "Couldn\u2019t save: ", "enough space"}, {"zh-Hans", "无法保存照片：", "空间不足"}};
    for (const auto& [language, prefix, what] : languages) {
        Foundation::ProcessInfo::processInfo().preferredLanguages = {language};
        auto answer = shareOne(file("big.CR3", 1 << 20), {"public.camera-raw-image"});
        expectFailure(answer, "share_write_failed_format");
        const std::string text = answer["messages"][1]["text"];
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_NE(text.find(what), std::string::npos) << text;
        EXPECT_NE(text.find("big.CR3"), std::string::npos) << text;
        EXPECT_EQ(text.find(".partial"), std::string::npos) << text;
        EXPECT_TRUE(inboxEntries().empty());
        EXPECT_EQ(record(), PlistValue("previous"));
    }
}

TEST_F(ShareTest, AFileThatChangesWhileItIsCopiedIsNotImported) {
    phone.set("pending_shared_photo", PlistValue("previous"));
    const std::string shared = file("growing.CR3", 20 << 20);
    // The sharing app cuts its file short after the first chunk has been copied.
    Foundation::System::setCopyProgressForTesting([&](uint64_t) { ::truncate(shared.c_str(), 1 << 20); });
    auto answer = shareOne(shared, {"public.camera-raw-image"});
    Foundation::System::setCopyProgressForTesting(nullptr);
    expectFailure(answer, "share_write_failed_format");
    EXPECT_NE(answer["messages"][1]["text"].get<std::string>().find("\u201Cgrowing.CR3\u201D changed while it was being copied"), std::string::npos)
        << answer["messages"][1]["text"];
    EXPECT_TRUE(inboxEntries().empty());
    EXPECT_TRUE(answer["inboxFile"].is_null());
    EXPECT_EQ(record(), PlistValue("previous"));
}

TEST_F(ShareTest, AnInboxThatIsALinkIsNeverFollowed) {
    const std::string outside = testing_support::makeTempDirectory("outside");
    std::ofstream(outside + "/old-and-not-ours") << "keep";
    setModified(outside + "/old-and-not-ours", kNow - 7200);
    fs::create_directories(phone.containerPath());
    fs::create_symlink(outside, inbox());
    auto answer = shareOne(file("a.CR3"), {"public.camera-raw-image"});
    expectFailure(answer, "share_write_failed_format");
    EXPECT_NE(answer["messages"][1]["text"].get<std::string>().find("shared_photos\u201D is not a folder of the app group"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(outside)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old-and-not-ours"});
    // The clean-up on its own does not follow the link either.
    share::removeStaleSharedPhotos(URL::fileURLWithPath(inbox(), PathKind::directory));
    EXPECT_TRUE(fs::exists(outside + "/old-and-not-ours"));
    fs::remove_all(outside);
}

TEST_F(ShareTest, AReadOnlyInboxGivesTheWriteFailure) {
    phone.set("pending_shared_photo", PlistValue("previous"));
    if (!mountInbox("size=1m") || ::mount("none", inbox().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no read-only mounts on this machine";
    auto answer = shareOne(file("a.CR3"), {"public.camera-raw-image"});
    expectFailure(answer, "share_write_failed_format");
    EXPECT_TRUE(inboxEntries().empty());
    EXPECT_EQ(record(), PlistValue("previous"));
}

TEST_F(ShareTest, AnInboxPathThatIsAFileGivesTheWriteFailure) {
    fs::create_directories(phone.containerPath());
    std::ofstream(inbox()) << "not a folder";
    expectFailure(shareOne(file("a.CR3"), {"public.camera-raw-image"}), "share_write_failed_format");
    EXPECT_EQ(std::ifstream(inbox()).rdbuf()->in_avail() > 0, true);
}

TEST_F(ShareTest, WithoutTheSuiteTheFileIsStillCopiedAndTheAppOpened) {
    phone.set("pending_shared_photo", PlistValue("previous"));
    phone.makeSuiteUnavailable();
    auto answer = shareOne(file("a.CR3"), {"public.camera-raw-image"});
    EXPECT_EQ(answer["opened"], "quorvelapp://shared_photo");
    EXPECT_TRUE(answer["inboxFile"].is_string());
    Foundation::PhoneStorage storage(phone.directory());
    auto config = storage.configuration();
    config.suitesUnavailable.clear();
    ASSERT_TRUE(storage.saveConfiguration(config).ok());
    EXPECT_EQ(record(), PlistValue("previous"));
}

TEST_F(ShareTest, TwoImportsInARowKeepTwoFilesAndTheNewestRecord) {
    auto first = shareOne(file("one.CR3"), {"public.camera-raw-image"});
    dispatch::advanceVirtualClock(5);
    auto second = shareOne(file("two.ARW"), {"public.camera-raw-image"});
    EXPECT_EQ(inboxEntries().size(), 2u);
    auto saved = record();
    const auto& dict = *saved->get<PlistDictionary>();
    EXPECT_EQ(dict.at("filename"), PlistValue(second["inboxFile"].get<std::string>()));
    EXPECT_EQ(dict.at("original_name"), PlistValue("two.ARW"));
    EXPECT_DOUBLE_EQ(*dict.at("timestamp").get<double>(), kNow + 5);
}

TEST_F(ShareTest, OnlyTheFirstAttachmentIsImported) {
    auto a = file("first.CR3"), b = file("second.CR3");
    auto answer = share({Attachment{a, {"public.camera-raw-image"}}, Attachment{b, {"public.camera-raw-image"}}});
    EXPECT_EQ(inboxEntries().size(), 1u);
    EXPECT_EQ(record()->get<PlistDictionary>()->at("original_name"), PlistValue("first.CR3"));
    EXPECT_EQ(answer["messages"].size(), 1u);
}

TEST_F(ShareTest, HandOffWithoutAnApplicationOrWithAFailedOpen) {
    auto none = shareOne(file("a.CR3"), {"public.camera-raw-image"}, {.noHostApp = true});
    EXPECT_TRUE(none["opened"].is_null());
    EXPECT_FALSE(none["openAttempted"].get<bool>());
    ASSERT_FALSE(none["completed"].is_null());
    EXPECT_EQ(none["messages"].size(), 1u);
    EXPECT_TRUE(none["inboxFile"].is_string());  // the file and the record stay

    auto refused = shareOne(file("b.CR3"), {"public.camera-raw-image"}, {.openFails = true});
    EXPECT_TRUE(refused["openAttempted"].get<bool>());
    EXPECT_TRUE(refused["opened"].is_null());
    ASSERT_FALSE(refused["completed"].is_null());
    EXPECT_EQ(refused["messages"].size(), 1u);
}

TEST_F(ShareTest, CompletionWaitsForTheOpenToReportBack) {
    auto controller = std::make_shared<share::ShareViewController>();
    auto context = std::make_shared<ExtensionKit::NSExtensionContext>(std::vector<std::shared_ptr<ExtensionKit::NSObject>>{});
    bool completed = false, openReported = false;
    context->onComplete = [&](size_t) { completed = true; EXPECT_TRUE(openReported); };
    auto app = std::make_shared<UIKit::UIApplication>(UIKit::UIApplication::OpenOutcome::succeeds);
    app->onOpen = [&](const std::string&, bool) { openReported = true; };
    controller->setExtensionContext(context);
    controller->setNextResponder(app);
    controller->openHostApp();
    EXPECT_TRUE(openReported);
    EXPECT_FALSE(completed);  // the open's answer comes later, on the main queue
    dispatch::runMainUntilIdle();
    EXPECT_TRUE(completed);
}

TEST_F(ShareTest, AReleasedControllerNeitherShowsNorCompletes) {
    auto controller = std::make_shared<share::ShareViewController>();
    auto context = std::make_shared<ExtensionKit::NSExtensionContext>(std::vector<std::shared_ptr<ExtensionKit::NSObject>>{});
    bool completed = false;
    context->onComplete = [&](size_t) { completed = true; };
    controller->setExtensionContext(context);
    auto label = controller->messageLabel();
    controller->finishWithMessage("bye");
    controller.reset();
    dispatch::runMainUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(label->text(), "");
}

TEST_F(ShareTest, OverlayLayout) {
    auto answer = shareOne(file("a.jpg"), {"public.jpeg"});
    // The controller is gone by now; lay a fresh one out the same way to read the frames.
    auto controller = std::make_shared<share::ShareViewController>();
    controller->view();
    controller->messageLabel()->setText(std::string(200, 'W'));
    controller->view()->layoutSubviewsFromRoot({0, 0, 390, 844});
    const auto& panel = controller->view()->subviews().at(0);
    EXPECT_EQ(panel->frame, (CoreGraphics::CGRect{75, 362, 240, 120}));
    EXPECT_EQ(controller->activityIndicator()->frame, (CoreGraphics::CGRect{176.5, 386, 37, 37}));
    const auto& label = controller->messageLabel()->frame;
    EXPECT_DOUBLE_EQ(label.x, 87);
    EXPECT_DOUBLE_EQ(label.width, 216);
    EXPECT_DOUBLE_EQ(label.y + label.height, 458);
    EXPECT_LT(label.height, 30);  // one line, cut with an ellipsis
    EXPECT_TRUE(controller->activityIndicator()->isAnimating());
    auto nodes = CoreGraphics::nodesFromJSON(answer["surface"]["nodes"]);
    ASSERT_GE(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].color.hex(), "#00000080");
    EXPECT_EQ(nodes[1].cornerRadius, 16);
}

// A share whose overlay nobody will look at does the same work and reports the same outcome,
// without laying the overlay out.
TEST_F(ShareTest, WithoutAPictureTheOverlayIsNotLaidOutAndNothingElseChanges) {
    for (const bool overlay : {true, false}) {
        SCOPED_TRACE(overlay ? "overlay" : "no overlay");
        ShareRequest options;
        options.overlay = overlay;
        auto answer = shareOne(file("IMG_0042.CR3"), {"public.camera-raw-image"}, options);
        EXPECT_EQ(answer["opened"], "quorvelapp://shared_photo");
        ASSERT_EQ(answer["messages"].size(), 1u);
        EXPECT_EQ(answer["messages"][0]["key"], "share_importing");
        EXPECT_TRUE(answer["inboxFile"].is_string());
        EXPECT_EQ(answer["surface"]["size"]["width"], 390);
        EXPECT_EQ(answer["surface"]["nodes"].empty(), !overlay);
    }
}

// The record names a photo the host app will open: when it cannot be written, the share says so
// and the host app is not opened to look for it.
TEST_F(ShareTest, ARecordThatCannotBeWrittenIsAFailure) {
    auto suite = phone.suite();
    ASSERT_TRUE(suite);
    std::error_code ec;
    fs::remove(suite->path(), ec);
    fs::create_directories(suite->path() + "/in-the-way");
    auto answer = shareOne(file("IMG_0050.CR3"), {"public.camera-raw-image"});
    expectFailure(answer, "share_write_failed_format");
    EXPECT_FALSE(answer["openAttempted"].get<bool>());
    EXPECT_TRUE(answer["messages"][1]["text"].get<std::string>().starts_with("Couldn\u2019t save: ")) << answer["messages"][1]["text"];
    EXPECT_TRUE(fs::is_directory(suite->path() + "/in-the-way"));  // what was there stays
}

// After a power cut the record must never name a photo whose bytes or name were not on the disk:
// the photo's data and the inbox folder are flushed before the record is written.
TEST_F(ShareTest, ThePhotoIsOnTheDiskBeforeTheRecordNamesIt) {
    std::vector<std::pair<std::string, std::string>> events;
    std::mutex eventsMutex;  // the import runs on the loader's thread
    System::setDurabilityObserverForTesting([&](std::string_view event, const std::string& path) {
        std::lock_guard lock(eventsMutex);
        events.emplace_back(event, path);
    });
    auto answer = shareOne(file("IMG_0051.CR3"), {"public.camera-raw-image"});
    System::setDurabilityObserverForTesting(nullptr);
    ASSERT_EQ(answer["opened"], "quorvelapp://shared_photo");
    const auto position = [&](auto matches) {
        auto it = std::find_if(events.begin(), events.end(), matches);
        return it == events.end() ? -1 : int(it - events.begin());
    };
    const int photo = position([&](const auto& e) { return e.first == "sync" && fs::path(e.second).parent_path() == inbox(); });
    const int named = position([&](const auto& e) { return e.first == "rename" && fs::path(e.second).parent_path() == inbox(); });
    const int folder = position([&](const auto& e) { return e.first == "sync" && e.second == inbox(); });
    const int recordWritten = position([&](const auto& e) { return e.first == "replace" && e.second == phone.suite()->path(); });
    ASSERT_GE(photo, 0) << "the photo's data was never flushed";
    ASSERT_GE(folder, 0) << "the inbox folder was never flushed";
    ASSERT_GE(recordWritten, 0) << "no record was written";
    ASSERT_GE(named, 0) << "the photo never took its inbox name";
    EXPECT_LT(photo, named);
    // The folder's flush is what makes the rename survive a power cut, so it comes after it.
    EXPECT_LT(named, folder);
    EXPECT_LT(folder, recordWritten);
}

// A file shared through a symbolic link is the file the link names, whichever way the link is
// written and wherever it lives; the photo imported holds that file's bytes.
TEST_F(ShareTest, AFileSharedThroughALinkIsTheFileItNames) {
    struct Case {
        const char* name;
        std::string linkFolder;  // where the link is, relative to the shared files' folder
        std::string target;      // what the link says
    };
    fs::create_directories(m_files + "/photos");
    fs::create_directories(m_files + "/elsewhere/deeper");
    {
        std::ofstream out(m_files + "/photos/IMG_0060.CR3", std::ios::binary);
        out << "II*" << std::string(5000, 'p');
    }
    const Case cases[] = {
        {"relative, beside it", "photos", "IMG_0060.CR3"},
        {"relative, from another folder", "elsewhere/deeper", "../../photos/IMG_0060.CR3"},
        {"absolute", "elsewhere", m_files + "/photos/IMG_0060.CR3"},
    };
    const std::string expected = "II*" + std::string(5000, 'p');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = m_files + "/" + c.linkFolder + "/link.CR3";
        fs::remove(link);
        fs::create_symlink(c.target, link);
        auto answer = shareOne(link, {"public.camera-raw-image"});
        ASSERT_EQ(answer["opened"], "quorvelapp://shared_photo") << answer.dump();
        const auto imported = inbox() + "/" + answer["inboxFile"].get<std::string>();
        struct stat info {};
        ASSERT_EQ(::lstat(imported.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the inbox holds a link, not the photo";
        std::ifstream in(imported, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    }
}

// The imported copy is never more readable than the file that was shared.
TEST_F(ShareTest, TheCopyKeepsTheSourcesPrivacy) {
    const mode_t sourceModes[] = {0600, 0640, 0604, 0644, 0400, 0444};
    for (const mode_t mode : sourceModes) {
        const std::string source = file("IMG_0052.CR3");
        ASSERT_EQ(::chmod(source.c_str(), mode), 0);
        auto answer = shareOne(source, {"public.camera-raw-image"});
        ASSERT_TRUE(answer["inboxFile"].is_string()) << std::oct << mode;
        struct stat copied {};
        ASSERT_EQ(::stat((inbox() + "/" + answer["inboxFile"].get<std::string>()).c_str(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 0444 & ~mode, 0u) << std::oct << "source " << mode << ", copy " << (copied.st_mode & 0777);
        fs::remove(source);
    }
}

namespace {

// Root reads every file; for as long as this lives, this thread and the threads it starts (the
// item provider's loader) read only what the file's mode lets them, as an app would.
class WithoutReadingEveryFile {
public:
    WithoutReadingEveryFile() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_ok = m_ok && ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutReadingEveryFile() {
        if (m_ok) ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_ok = false;
};

}  // namespace

// A file the share may not read is one the system cannot load for it.
TEST_F(ShareTest, AFileTheShareMayNotReadIsNotLoaded) {
    const std::string secret = file("IMG_0053.CR3");
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    nlohmann::json answer;
    {
        const WithoutReadingEveryFile asAnApp;
        if (!asAnApp.ok()) GTEST_SKIP() << "cannot drop the capability to read every file";
        if (::faccessat(AT_FDCWD, secret.c_str(), R_OK, AT_EACCESS) == 0) GTEST_SKIP() << "this process reads files whatever their mode";
        answer = shareOne(secret, {"public.camera-raw-image"});
    }
    expectFailure(answer, "share_read_failed");
    EXPECT_TRUE(inboxEntries().empty());
}

// A file of another user that the share reads through its group: the import belongs to the share's
// user, who (like the host app) must be able to read it, whether the system linked the file or had
// to copy it from another file system. Group and others get no more than the source gave them.
TEST_F(ShareTest, AFileReadThroughItsGroupIsImportedReadableByItsOwner) {
    const std::string elsewhere = m_files + "/other-file-system";
    fs::create_directories(elsewhere);
    if (::mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a file system";
    m_mounts.push_back(elsewhere);
    const struct {
        const char* how;
        std::string folder;
        mode_t mode;
    } cases[] = {
        {"linked, group reads", m_files, 0040}, {"linked, group reads and writes", m_files, 0060},
        {"copied, group reads", elsewhere, 0040}, {"copied, group and others read", elsewhere, 0044},
    };
    for (const auto& c : cases) {
        const std::string source = c.folder + "/IMG_0054.CR3";
        { std::ofstream(source, std::ios::binary) << std::string(4096, 'r'); }
        ASSERT_EQ(::chown(source.c_str(), 65534, ::getegid()), 0);
        ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);
        const WithoutReadingEveryFile asAnApp;
        if (!asAnApp.ok()) GTEST_SKIP() << "cannot drop the capability to read every file";
        auto answer = shareOne(source, {"public.camera-raw-image"});
        ASSERT_EQ(answer["opened"], "quorvelapp://shared_photo") << c.how << ": " << answer.dump();
        const std::string copy = inbox() + "/" + answer["inboxFile"].get<std::string>();
        EXPECT_EQ(::faccessat(AT_FDCWD, copy.c_str(), R_OK, AT_EACCESS), 0) << c.how << ": the owner cannot read the photo";
        struct stat copied {};
        ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 0044 & ~c.mode, 0u) << c.how << std::oct << ": copy " << (copied.st_mode & 0777);
        fs::remove(source);
    }
}
