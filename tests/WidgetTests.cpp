// The widget extension through the system's requests: entries, the node lists of every view, taps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "AppIntents/IntentSystem.h"
#include "LaunchIntents.h"
#include "Provider.h"
#include "Quorvel_WidgetEntryView.h"
#include "CoreGraphics/RenderNode.h"
#include "TestPhone.h"
#include "Widgets.h"
#include "WidgetKit/WidgetBundle.h"
#include "WidgetKit/WidgetTap.h"

using namespace Foundation;
using CoreGraphics::RenderNode;
using testing_support::served;
using testing_support::TestPhone;

namespace {

struct Rendered {
    std::vector<RenderNode> nodes;
    std::vector<RenderNode> links() const {
        std::vector<RenderNode> result;
        for (const auto& n : nodes)
            if (n.type == RenderNode::Type::link) result.push_back(n);
        return result;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> result;
        for (const auto& l : links()) result.push_back(l.url);
        return result;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& n : nodes)
            if (n.type == RenderNode::Type::text) result.push_back(n.text);
        return result;
    }
    bool hasImage(const std::string& name) const {
        return std::any_of(nodes.begin(), nodes.end(), [&](const RenderNode& n) { return n.type == RenderNode::Type::image && n.name == name; });
    }
};

Rendered render(const std::string& kind, const std::string& family) {
    auto answer = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::RenderRequest{kind, family}));
    return {CoreGraphics::nodesFromJSON(answer["surface"]["nodes"])};
}

PlistValue strings(std::vector<std::string> labels) {
    PlistArray array;
    for (auto& l : labels) array.push_back(PlistValue(l));
    return PlistValue(array);
}

std::string device(int code) { return "quorvelapp://widget_open?device=" + std::to_string(code); }

class WidgetTest : public ::testing::Test {
protected:
    TestPhone phone{"Quorvel_WidgetExtension"};
};

// Spacing between neighbouring links of one row (same y), left to right.
std::vector<double> gaps(const std::vector<RenderNode>& links) {
    std::vector<double> result;
    for (size_t i = 1; i < links.size(); ++i) result.push_back(links[i].frame.x - (links[i - 1].frame.x + links[i - 1].frame.width));
    return result;
}

}  // namespace

TEST_F(WidgetTest, ProviderEntriesCarryTheStoredBackgroundChoice) {
    phone.set("kWidget_bg_color", PlistValue("2"));
    quorvel::Provider provider;
    WidgetKit::TimelineProviderContext context;
    EXPECT_EQ(provider.placeholder(context).bgColor, "2");
    int calls = 0;
    provider.getSnapshot(context, [&](quorvel::SimpleEntry e) { ++calls; EXPECT_EQ(e.bgColor, "2"); });
    provider.getTimeline(context, [&](WidgetKit::Timeline<quorvel::SimpleEntry> t) {
        ++calls;
        ASSERT_EQ(t.entries.size(), 1u);
        EXPECT_EQ(t.entries[0].bgColor, "2");
        EXPECT_EQ(t.policy.kind, WidgetKit::TimelineReloadPolicy::Kind::atEnd);
    });
    EXPECT_EQ(calls, 2);
}

TEST_F(WidgetTest, ProviderFallsBackToEmptyTextAndNow) {
    struct Case { const char* name; std::function<void()> arrange; const char* expected; };
    const Case cases[] = {
        {"number is given as its text", [&] { phone.set("kWidget_bg_color", PlistValue(int64_t(2))); }, "2"},
        {"boolean gives none", [&] { phone.set("kWidget_bg_color", PlistValue(true)); }, ""},
        {"absent key", [&] { (void)phone.suite()->removeObjectForKey("kWidget_bg_color"); }, ""},
        {"no app group", [&] { phone.set("kWidget_bg_color", PlistValue("2")); phone.removeAppGroup(); }, ""},
    };
    for (const auto& c : cases) {
        c.arrange();
        double before = Date::now().timeIntervalSince1970;
        auto entry = quorvel::Provider().placeholder({});
        EXPECT_EQ(entry.bgColor, c.expected) << c.name;
        EXPECT_GE(entry.date.timeIntervalSince1970, before) << c.name;
        EXPECT_LE(entry.date.timeIntervalSince1970, Date::now().timeIntervalSince1970) << c.name;
    }
}

TEST_F(WidgetTest, MediumLayoutByDeviceList) {
    struct Case {
        const char* name;
        std::optional<PlistValue> devices;
        std::vector<int> codes;  // left to right, 99 the front camera
        std::vector<std::string> faces;
        double side, spacing;
    };
    const Case cases[] = {
        {"no settings", std::nullopt, {0, 99}, {"1×"}, 64, 16},
        {"empty list", strings({}), {99}, {}, 64, 0},
        {"three labels", strings({"0.5", "1", "2"}), {0, 1, 2, 99}, {"0.5×", "1×", "2×"}, 64, 16},
        {"four labels", strings({"0.5", "1", "2", "3"}), {0, 1, 2, 3, 99}, {"0.5×", "1×", "2×", "3×"}, 58, 12},
        {"five labels drop the fifth", strings({"L0", "L1", "L2", "L3", "L4"}), {0, 1, 2, 3, 99}, {"L0×", "L1×", "L2×", "L3×"}, 58, 12},
        // Seven buttons make a 478-point row from x = -70 on the 338-point widget: the first and the
        // front camera lie wholly outside the widget's shape, so nothing of them is drawn or tappable.
        {"six labels show all that fit", strings({"a", "b", "c", "d", "e", "f"}), {1, 2, 3, 4, 5}, {"b×", "c×", "d×", "e×", "f×"}, 58, 12},
        {"a number among strings rejects the list", PlistValue(PlistArray{PlistValue("0.5"), PlistValue(int64_t(1))}), {0, 99}, {"1×"}, 64, 16},
        {"not an array", PlistValue("1,2"), {0, 99}, {"1×"}, 64, 16},
    };
    for (const auto& c : cases) {
        if (c.devices) phone.set("kWidget_devices", *c.devices);
        else (void)phone.suite()->removeObjectForKey("kWidget_devices");
        auto r = render("Quorvel_Widget", "systemMedium");
        auto links = r.links();
        std::vector<std::string> expectedUrls;
        for (int code : c.codes) expectedUrls.push_back(device(code));
        EXPECT_EQ(r.urls(), expectedUrls) << c.name;
        EXPECT_EQ(r.texts(), c.faces) << c.name;
        for (const auto& l : links) {
            EXPECT_EQ(l.frame.width, c.side) << c.name;
            EXPECT_EQ(l.frame.height, c.side) << c.name;
            EXPECT_DOUBLE_EQ(l.frame.y + c.side / 2, 79) << c.name;  // one row on the widget's centre line
        }
        for (double gap : gaps(links)) EXPECT_DOUBLE_EQ(gap, c.spacing) << c.name;
        // The row is centred on the widget (338 wide on this screen).
        if (!links.empty()) EXPECT_DOUBLE_EQ(links.front().frame.x + links.back().frame.x + c.side, 338) << c.name;
    }
}

TEST_F(WidgetTest, SmallLayoutRowsByDeviceList) {
    struct Case { const char* name; std::optional<PlistValue> devices; std::vector<int> row1, row2; };
    const Case cases[] = {
        {"no settings", std::nullopt, {0, 99}, {}},
        {"empty list", strings({}), {}, {}},
        {"two labels", strings({"1", "2"}), {0, 1}, {99}},
        {"three labels", strings({"1", "2", "3"}), {0, 1}, {2, 99}},
        {"four labels skip position 2", strings({"0.5", "1", "2", "3"}), {0, 1}, {3, 99}},
        {"five labels: positions 0, 1 and 3", strings({"L0", "L1", "L2", "L3", "L4"}), {0, 1}, {3, 99}},
    };
    for (const auto& c : cases) {
        if (c.devices) phone.set("kWidget_devices", *c.devices);
        else (void)phone.suite()->removeObjectForKey("kWidget_devices");
        auto links = render("Quorvel_Widget", "systemSmall").links();
        std::vector<std::string> row1, row2;
        double firstY = links.empty() ? 0 : links.front().frame.y;
        for (const auto& l : links) {
            EXPECT_EQ(l.frame.width, 60) << c.name;
            (l.frame.y == firstY ? row1 : row2).push_back(l.url);
        }
        std::vector<std::string> e1, e2;
        for (int code : c.row1) e1.push_back(device(code));
        for (int code : c.row2) e2.push_back(device(code));
        EXPECT_EQ(row1, e1) << c.name;
        EXPECT_EQ(row2, e2) << c.name;
        if (!row2.empty()) {
            EXPECT_DOUBLE_EQ(links.back().frame.y - firstY, 72) << c.name;  // 60 + row spacing 12
            EXPECT_DOUBLE_EQ(firstY + (72 + 60) / 2.0, 79) << c.name;       // both rows centred on 158
        }
        if (row1.size() == 2) EXPECT_DOUBLE_EQ(links[1].frame.x - links[0].frame.x, 72) << c.name;
    }
}

TEST_F(WidgetTest, BackgroundChoiceAndBleed) {
    struct Case { const char* value; const char* picture; };
    for (const auto& c : {Case{"2", "bg_image2"}, Case{"1", "bg_image1"}, Case{"02", "bg_image1"}, Case{"", "bg_image1"}}) {
        phone.set("kWidget_bg_color", PlistValue(c.value));
        for (const char* family : {"systemMedium", "systemSmall"}) {
            auto r = render("Quorvel_Widget", family);
            EXPECT_TRUE(r.hasImage(c.picture)) << c.value << " " << family;
        }
    }
    // The picture reaches 20 points past the content area (16 from the edge) on the bleed sides.
    auto medium = render("Quorvel_Widget", "systemMedium").nodes;
    auto bg = std::find_if(medium.begin(), medium.end(), [](auto& n) { return n.type == RenderNode::Type::image; });
    EXPECT_DOUBLE_EQ(bg->frame.x, 16 - 20);
    EXPECT_DOUBLE_EQ(bg->frame.width, 338 - 32 + 40);
    EXPECT_EQ(bg->contentMode, CoreGraphics::ContentMode::fill);
    auto small = render("Quorvel_Widget", "systemSmall").nodes;
    bg = std::find_if(small.begin(), small.end(), [](auto& n) { return n.type == RenderNode::Type::image; });
    EXPECT_LE(bg->frame.y, 16 - 20);
    EXPECT_GE(bg->frame.height, 158 - 32 + 40);
}

namespace {

// Reads a PNG's pixel size from its header, as an oracle independent of the picture code.
CoreGraphics::CGSize pixelSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto be32 = [&](int at) { return double(uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 | header[at + 3]); };
    return {be32(16), be32(20)};
}

}  // namespace

TEST_F(WidgetTest, BackgroundPictureIsTheContentAreaPlusTheBleedWhateverTheRow) {
    // Widget sizes from the platform's table; content 16 points in from every edge; the picture
    // fills the content area grown by 20 points on its two bleed edges (left and right on the
    // medium widget, top and bottom on the small one), keeping its shape, centred on the widget.
    // The row of buttons, wider than the content area in each case, changes none of it.
    struct Case { const char* name; Foundation::ScreenSize screen; const char* family; int labels; CoreGraphics::CGSize widget; bool bleedsSideways; };
    const Case cases[] = {
        {"medium, five labels, 390x844", {390, 844}, "systemMedium", 5, {338, 158}, true},
        {"small, three labels, 390x844", {390, 844}, "systemSmall", 3, {158, 158}, false},
        {"medium, three labels, 375x667", {375, 667}, "systemMedium", 3, {321, 148}, true},
        {"medium, four labels, 430x932", {430, 932}, "systemMedium", 4, {364, 170}, true},
    };
    const auto picture = pixelSize(std::string(QUORVEL_BIN_DIR) + "/Quorvel_WidgetExtension.bundle/bg_image1.png");
    for (const auto& c : cases) {
        Foundation::ProcessInfo::processInfo().screen = c.screen;
        std::vector<std::string> labels;
        for (int i = 0; i < c.labels; ++i) labels.push_back(std::to_string(i + 1));
        phone.set("kWidget_devices", strings(labels));
        const double areaWidth = c.widget.width - 32 + (c.bleedsSideways ? 40 : 0);
        const double areaHeight = c.widget.height - 32 + (c.bleedsSideways ? 0 : 40);
        const double scale = std::max(areaWidth / picture.width, areaHeight / picture.height);
        const double width = picture.width * scale, height = picture.height * scale;
        auto nodes = render("Quorvel_Widget", c.family).nodes;
        auto bg = std::find_if(nodes.begin(), nodes.end(), [](auto& n) { return n.type == RenderNode::Type::image; });
        ASSERT_NE(bg, nodes.end()) << c.name;
        EXPECT_NEAR(bg->frame.width, width, 0.002) << c.name;
        EXPECT_NEAR(bg->frame.height, height, 0.002) << c.name;
        EXPECT_NEAR(bg->frame.x, (c.widget.width - width) / 2, 0.002) << c.name;
        EXPECT_NEAR(bg->frame.y, (c.widget.height - height) / 2, 0.002) << c.name;
    }
}

namespace {

// A widget view with no container background that shows the family it is drawn for.
struct FamilyName {
    WidgetKit::WidgetFamily family = WidgetKit::WidgetFamily::systemSmall;
    void bindEnvironment(const SwiftUI::EnvironmentValues& environment) { family = WidgetKit::widgetFamily(environment, family); }
    SwiftUI::View body() const { return SwiftUI::TextVerbatim(WidgetKit::familyName(family)); }
};

}  // namespace

TEST_F(WidgetTest, AViewWithoutContainerBackgroundIsDrawnForItsFamily) {
    auto surface = WidgetKit::renderWidget(SwiftUI::View(FamilyName{}), WidgetKit::WidgetFamily::systemMedium, {338, 158},
                                           ExtensionKit::Protocol::RenderingMode::fullColor, ExtensionKit::Protocol::ColorScheme::light).surface;
    std::vector<std::string> texts;
    for (const auto& node : CoreGraphics::nodesFromJSON(surface.nodes))
        if (node.type == RenderNode::Type::text) texts.push_back(node.text);
    EXPECT_EQ(texts, std::vector<std::string>{"systemMedium"});
}

TEST_F(WidgetTest, HomeScreenViewDrawsNothingInOtherFamilies) {
    // On the Lock Screen the system draws accessory widgets vibrant and removes their container
    // background, so nothing at all is left.
    auto r = render("Quorvel_Widget", "accessoryCircular");
    EXPECT_TRUE(r.nodes.empty());
}

TEST_F(WidgetTest, MainLensWidgetByDeviceList) {
    struct Case { const char* name; std::optional<PlistValue> devices; std::vector<int> codes; };
    const Case cases[] = {
        {"no list", std::nullopt, {0}},
        {"0.5 1 2 3", strings({"0.5", "1", "2", "3"}), {1}},
        {"no 1 in the list", strings({"2", "3"}), {}},
        {"two matches, last on top", strings({"1", "2", "1"}), {0, 2}},
        {"a number 1 rejects the list", PlistValue(PlistArray{PlistValue(int64_t(1)), PlistValue("2")}), {0}},
        {"1.0 and ' 1' do not match", strings({"1.0", " 1", "1"}), {2}},
        {"empty list", strings({}), {}},
    };
    for (const auto& c : cases) {
        if (c.devices) phone.set("kWidget_devices", *c.devices);
        else (void)phone.suite()->removeObjectForKey("kWidget_devices");
        auto r = render("Quorvel_LockScreenWidgetFor1x", "accessoryCircular");
        std::vector<std::string> expected;
        for (int code : c.codes) expected.push_back(device(code));
        EXPECT_EQ(r.urls(), expected) << c.name;
        for (const auto& l : r.links()) {
            EXPECT_EQ(l.frame.width, 58) << c.name;
            EXPECT_DOUBLE_EQ(l.frame.x, 7) << c.name;  // centred in the 72-point circle
        }
        EXPECT_EQ(r.texts(), std::vector<std::string>(c.codes.size(), "1×")) << c.name;
        if (c.codes.size() == 2) {
            const WidgetKit::DrawnWidget drawn{"Quorvel_LockScreenWidgetFor1x", WidgetKit::WidgetFamily::accessoryCircular, {72, 72}, r.nodes, {}};
            EXPECT_EQ(WidgetKit::whatATapOpens(drawn, {36, 36})->opened, device(2)) << c.name;
        }
    }
}

TEST_F(WidgetTest, FrontLensWidgetAlwaysOpensTheFrontCamera) {
    for (auto devices : {strings({}), strings({"2", "3"}), PlistValue("junk")}) {
        phone.set("kWidget_devices", devices);
        auto r = render("Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular");
        EXPECT_EQ(r.urls(), std::vector<std::string>{device(99)});
        EXPECT_TRUE(r.hasImage("selfie_image"));
        // The black 58-point disc sits under the picture, which fits the space the stack offers.
        // (No container background comes first: the Lock Screen removes it.)
        auto disc = std::find_if(r.nodes.begin(), r.nodes.end(), [](auto& n) { return n.type == RenderNode::Type::color; });
        ASSERT_NE(disc, r.nodes.end());
        EXPECT_EQ(disc->frame.width, 58);
        EXPECT_EQ(disc->cornerRadius, 29);
        EXPECT_EQ(r.links()[0].frame.width, 72);
    }
}

TEST_F(WidgetTest, TapsOnAMediumWidgetOpenTheButtonUnderTheFingerAndTheAppElsewhere) {
    phone.set("kWidget_devices", strings({"0.5", "1", "2"}));
    auto r = render("Quorvel_Widget", "systemMedium");
    const WidgetKit::DrawnWidget drawn{"Quorvel_Widget", WidgetKit::WidgetFamily::systemMedium, {338, 158}, r.nodes, {}};
    for (const auto& link : r.links()) EXPECT_EQ(WidgetKit::whatATapOpens(drawn, {link.frame.midX(), link.frame.midY()})->opened, link.url);
    for (CoreGraphics::CGPoint off : {CoreGraphics::CGPoint{2, 2}, CoreGraphics::CGPoint{169, 150}}) {
        const auto tap = WidgetKit::whatATapOpens(drawn, off);
        EXPECT_EQ(tap->opened, std::nullopt);
        EXPECT_TRUE(tap->activity.has_value());
    }
}

TEST_F(WidgetTest, SizesFollowTheScreen) {
    struct Case { Foundation::ScreenSize screen; double medium, small; };
    for (const auto& c : {Case{{430, 932}, 364, 170}, Case{{375, 667}, 321, 148}, Case{{414, 896}, 360, 169}}) {
        Foundation::ProcessInfo::processInfo().screen = c.screen;
        auto medium = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::RenderRequest{"Quorvel_Widget", "systemMedium"}));
        EXPECT_EQ(medium["surface"]["size"]["width"], c.medium);
        auto small = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::RenderRequest{"Quorvel_Widget", "systemSmall"}));
        EXPECT_EQ(small["surface"]["size"]["width"], c.small);
    }
}

TEST_F(WidgetTest, BundleListsTheControlFromIOS18) {
    auto& info = Foundation::ProcessInfo::processInfo();
    info.operatingSystemVersion = {17, 0, 0};
    auto before = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::ListRequest{}))["items"];
    ASSERT_EQ(before.size(), 3u);
    info.operatingSystemVersion = {18, 0, 0};
    auto items = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::ListRequest{}))["items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["kind"], "Quorvel_Widget");
    EXPECT_EQ(items[0]["families"], (nlohmann::json{"systemMedium", "systemSmall"}));
    EXPECT_EQ(items[1]["families"], (nlohmann::json{"accessoryCircular"}));
    EXPECT_EQ(items[3]["kind"], "brevanta.camera.app.Quorvel-Widget");
    EXPECT_EQ(items[3]["type"], "control");
    EXPECT_EQ(items[3]["systemImage"], "camera.aperture");
    EXPECT_EQ(items[3]["displayName"], items[3]["description"]);
    // Without a table for the language the Chinese keys show as they are.
    info.preferredLanguages = {"de"};
    auto keys = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), ExtensionKit::Protocol::ListRequest{}))["items"];
    EXPECT_EQ(keys[0]["displayName"], "澄屿相机小组件");
    EXPECT_EQ(keys[2]["description"], "使用前置镜头快速启动");
    EXPECT_EQ(keys[3]["title"], "澄屿相机");
}
