// What an engineer reads: the lines a changed snapshot is told in, the plural words, memory sizes
// and the JUnit times. Every expected text follows from the rule it names, not from a run.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <initializer_list>
#include <string>
#include <vector>

#include "kit/JUnitReport.h"
#include "kit/Words.h"
#include "snapshot/Manifest.h"
#include "snapshot/PropertyChanges.h"
#include "snapshot/SnapshotElements.h"

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The nodes as a list whatever their number: a braced list of one json is a copy of it to some
// compilers and a list of one to others.
json nodeList(std::initializer_list<json> nodes, double width = 390) {
    return {{"size", {{"width", width}, {"height", 170}}}, {"nodes", json(std::vector<json>(nodes))}};
}

json textNode(const std::string& text, double x) {
    return {{"type", "text"}, {"frame", {{"x", x}, {"y", 79.0}, {"width", 20.0}, {"height", 17.0}}}, {"text", text}, {"color", "#FFFFFF"}};
}

json colorNode(const std::string& color) { return {{"type", "color"}, {"frame", {{"x", 0.0}, {"y", 0.0}, {"width", 10.0}, {"height", 10.0}}}, {"color", color}}; }

struct NodeListRow {
    const char* name;
    json reference, actual;
    Lines expected;
};

TEST(ChangeLines, OneLinePerChangedPropertyWithItsPathAndBothValues) {
    json clipped = textNode("2×", 118), clippedNow = textNode("2×", 118);
    clipped["clip"] = {{"frame", {{"x", 0.0}}}, {"cornerRadius", 29.0}};
    clippedNow["clip"] = {{"frame", {{"x", 0.0}}}, {"cornerRadius", 22.5}};
    json enclosed = colorNode("#000000"), enclosedNow = colorNode("#000000");
    enclosed["enclosingClips"] = json::array({{{"cornerRadius", 4.0}}, {{"cornerRadius", 8.0}}});
    enclosedNow["enclosingClips"] = json::array({{{"cornerRadius", 4.0}}, {{"cornerRadius", 6.0}}});
    json rounded = colorNode("#000000"), roundedNow = colorNode("#000000");
    roundedNow["cornerRadius"] = 12.0;
    const std::string longText(60, 'a');
    const std::vector<NodeListRow> rows = {
        {"the same lists: no line", nodeList({textNode("2×", 118)}), nodeList({textNode("2×", 118)}), {}},
        {"a moved node: its frame's x, whole numbers without a fraction", nodeList({textNode("2×", 118)}), nodeList({textNode("2×", 124)}),
         {"node 1 (text \"2×\"): frame.x 118 → 124"}},
        {"a fraction kept as it is", nodeList({textNode("2×", 118)}), nodeList({textNode("2×", 118.5)}), {"node 1 (text \"2×\"): frame.x 118 → 118.5"}},
        {"the node named by its place from 1", nodeList({colorNode("#000000"), textNode("1×", 10)}), nodeList({colorNode("#000000"), textNode("1×", 12)}),
         {"node 2 (text \"1×\"): frame.x 10 → 12"}},
        {"a changed colour, quoted as text", nodeList({colorNode("#000000")}), nodeList({colorNode("#FF0000")}), {"node 1 (color): color \"#000000\" → \"#FF0000\""}},
        {"two properties of one node: two lines, in the order of their names", nodeList({textNode("2×", 118)}),
         nodeList({[] { auto n = textNode("2×", 124); n["color"] = "#000000"; return n; }()}),
         {"node 1 (text \"2×\"): color \"#FFFFFF\" → \"#000000\"", "node 1 (text \"2×\"): frame.x 118 → 124"}},
        {"a nested property", nodeList({clipped}), nodeList({clippedNow}), {"node 1 (text \"2×\"): clip.cornerRadius 29 → 22.5"}},
        {"a property inside a list, by its index", nodeList({enclosed}), nodeList({enclosedNow}), {"node 1 (color): enclosingClips[1].cornerRadius 8 → 6"}},
        {"a property the reference lacks", nodeList({rounded}), nodeList({roundedNow}), {"node 1 (color): cornerRadius none → 12"}},
        {"a property no longer there", nodeList({roundedNow}), nodeList({rounded}), {"node 1 (color): cornerRadius 12 → none"}},
        {"a node no longer drawn", nodeList({colorNode("#000000"), textNode("3×", 5)}), nodeList({colorNode("#000000")}), {"node 2 (text \"3×\") is no longer drawn"}},
        {"a new node", nodeList({colorNode("#000000")}), nodeList({colorNode("#000000"), textNode("3×", 5)}), {"node 2 (text \"3×\") is new"}},
        {"another surface size", nodeList({}, 390), nodeList({}, 375), {"size.width 390 → 375"}},
        // Its first 39 bytes (the quote and 38 letters), then the ellipsis in place of the rest.
        {"a long text cut to 40 bytes with an ellipsis", nodeList({textNode("x", 1)}), nodeList({textNode(longText, 1)}),
         {"node 1 (text \"" + std::string(38, 'a') + "…): text \"x\" → \"" + std::string(38, 'a') + "…"}},
        // Both would read '"aaa…' cut at the start: each is shown from 10 bytes before the first
        // difference (the "b" at byte 51 of the quoted text, so 20 of the 60 "a"s follow), with an ellipsis in front.
        {"a long text changed far in: both shown around the change", nodeList({textNode(longText, 1)}),
         nodeList({textNode(std::string(50, 'a') + "b" + std::string(9, 'a'), 1)}),
         {"node 1 (text \"" + std::string(38, 'a') + "…): text …" + std::string(20, 'a') + "\" → …" + std::string(10, 'a') + "b" + std::string(9, 'a') + "\""}},
        // The escape byte (27) would start a terminal command: it is written \u001b, as JSON writes it.
        {"a key with a control byte, escaped", nodeList({colorNode("#000000")}),
         nodeList({[] { auto n = colorNode("#000000"); n["\x1b[2Jk"] = 1; return n; }()}), {"node 1 (color): \\u001b[2Jk none → 1"}},
        {"a long key, cut", nodeList({colorNode("#000000")}), nodeList({[&] { auto n = colorNode("#000000"); n[longText] = 1; return n; }()}),
         {"node 1 (color): " + std::string(39, 'a') + "… none → 1"}},
        // A key holding null is not a key left out: each side says which it is.
        {"a key present as null, then left out", nodeList({[] { auto n = colorNode("#000000"); n["clip"] = nullptr; return n; }()}),
         nodeList({colorNode("#000000")}), {"node 1 (color): clip null → none"}},
        {"a key left out, then present as null", nodeList({colorNode("#000000")}),
         nodeList({[] { auto n = colorNode("#000000"); n["clip"] = nullptr; return n; }()}), {"node 1 (color): clip none → null"}},
        {"a list grown by a null", nodeList({[] { auto n = colorNode("#000000"); n["stops"] = json::array({1}); return n; }()}),
         nodeList({[] { auto n = colorNode("#000000"); n["stops"] = json::array({1, nullptr}); return n; }()}), {"node 1 (color): stops[1] none → null"}},
        // Matched by type and text, not by place: the three after it moved down one and are the same.
        {"a node put in front: only it is new", nodeList({textNode("1×", 1), textNode("2×", 2), textNode("3×", 3)}),
         nodeList({colorNode("#000000"), textNode("1×", 1), textNode("2×", 2), textNode("3×", 3)}), {"node 1 (color) is new"}},
        {"a node taken from the middle: only it is gone", nodeList({textNode("1×", 1), textNode("2×", 2), textNode("3×", 3)}),
         nodeList({textNode("1×", 1), textNode("3×", 3)}), {"node 2 (text \"2×\") is no longer drawn"}},
        {"a reference that cannot be read", json(), nodeList({}), {"its reference node list cannot be read"}},
    };
    for (const auto& row : rows) EXPECT_EQ(device::nodeListChanges(row.reference, row.actual), row.expected) << row.name;
}

TEST(ChangeLines, ATextIsNeverCutInsideACharacter) {
    // Quoted, "a" and 30 two-byte "é" take 63 bytes. Cut to 40, the last byte kept would be byte
    // 39, the second half of an "é" that starts at 38: the cut steps back to 38, keeping 18 of them.
    std::string text = "a";
    for (int i = 0; i < 30; ++i) text += "é";
    const std::string shown = device::shortValue(text);
    std::string expected = "\"a";
    for (int i = 0; i < 18; ++i) expected += "é";
    EXPECT_EQ(shown, expected + "…");
}

TEST(ChangeLines, AScreenfulEndsWithHowManyMore) {
    const auto numbered = [](int count) {
        Lines lines;
        for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
        return lines;
    };
    struct Row {
        const char* name;
        int lines;
        size_t most;
        Lines expected;
    };
    const std::vector<Row> rows = {
        {"fewer than a screenful: all of them", 3, 12, numbered(3)},
        {"exactly a screenful: all of them", 12, 12, numbered(12)},
        {"one more than fits: the last place says how many are left", 13, 12, [&] { auto l = numbered(11); l.push_back("and 2 more"); return l; }()},
        {"many more", 40, 4, {"line 1", "line 2", "line 3", "and 37 more"}},
    };
    for (const auto& row : rows) EXPECT_EQ(device::screenful(numbered(row.lines), row.most), row.expected) << row.name;
    // However deep its path, a line keeps its first 199 bytes and an ellipsis.
    EXPECT_EQ(device::screenful({std::string(300, 'p')}, 12), Lines{std::string(199, 'p') + "…"}) << "a line longer than a terminal's width";
}

TEST(ChangeLines, WhatVoiceOverSaysComesFirstThenTheOtherFields) {
    using device::ElementsFile;
    using device::RecordedElement;
    const auto element = [](const std::string& label, const std::string& spoken, double x) {
        return RecordedElement{spoken, {{"label", label}, {"spoken", spoken}, {"frame", {{"x", x}}}}};
    };
    struct Row {
        const char* name;
        std::vector<RecordedElement> was, now;
        Lines expected;
    };
    const std::vector<Row> rows = {
        {"the same elements", {element("icon_c", "icon_c, image", 1)}, {element("icon_c", "icon_c, image", 1)}, {}},
        {"another label said", {element("Tessiq", "Tessiq, image", 1)}, {element("icon_c", "icon_c, image", 1)},
         {"element 1 said \"Tessiq, image\", now \"icon_c, image\"", "element 1 \"icon_c, image\": label \"Tessiq\" → \"icon_c\""}},
        {"moved, said alike", {element("a", "a", 1)}, {element("a", "a", 3)}, {"element 1 \"a\": frame.x 1 → 3"}},
        {"an element no longer there", {element("a", "a", 1), element("b", "b", 1)}, {element("a", "a", 1)}, {"element 2 \"b\" is no longer there"}},
        {"a new element", {element("a", "a", 1)}, {element("a", "a", 1), element("b", "b", 1)}, {"element 2 \"b\" is new"}},
        {"an element put in front: only it is new", {element("a", "a", 1), element("b", "b", 1)},
         {element("c", "c", 1), element("a", "a", 1), element("b", "b", 1)}, {"element 1 \"c\" is new"}},
        {"what is said holds a control byte: escaped", {element("a", "a", 1)}, {element("a", "a", 1), element("b", "\x1b]0;b\x07", 1)},
         {"element 2 \"\\u001b]0;b\\u0007\" is new"}},
        {"what is said is long: cut", {element("a", "a", 1)}, {element("a", "a", 1), element("b", std::string(60, 's'), 1)},
         {"element 2 \"" + std::string(38, 's') + "… is new"}},
    };
    for (const auto& row : rows) {
        const Foundation::Result<ElementsFile> was(ElementsFile{row.was}), now(ElementsFile{row.now});
        EXPECT_EQ(device::elementsChanges(was, now), row.expected) << row.name;
    }
}

TEST(Words, OnePluralRuleForEveryCount) {
    struct Row {
        long long count;
        const char *one, *many, *expected;
    };
    const std::vector<Row> rows = {
        {1, "surface", nullptr, "1 surface"},       {0, "surface", nullptr, "0 surfaces"},      {2, "surface", nullptr, "2 surfaces"},
        {21, "surface", nullptr, "21 surfaces"},    {1, "button", nullptr, "1 button"},         {1, "open request", nullptr, "1 open request"},
        {3, "open request", nullptr, "3 open requests"}, {1, "entry", "entries", "1 entry"}, {2, "entry", "entries", "2 entries"},
        {0, "entry", "entries", "0 entries"},       {-1, "reload", nullptr, "-1 reloads"},
    };
    for (const auto& row : rows) EXPECT_EQ(device::counted(row.count, row.one, row.many ? row.many : ""), row.expected) << row.expected;
    EXPECT_EQ(device::wordFor(1, "differs", "differ"), "differs");
    EXPECT_EQ(device::wordFor(4, "differs", "differ"), "differ");
}

TEST(Words, MemoryBelowOneMegabyteInKilobytes) {
    struct Row {
        std::uint64_t bytes;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {0, "0 kB"},
        {512 * 1024, "512 kB"},
        {1023 * 1024, "1023 kB"},
        {1024 * 1024 - 100, "1 MB"},  // 1023.9 kB rounds to 1024 kB, which is 1 MB
        {1024 * 1024, "1 MB"},
        {3 * 1024 * 1024 / 2, "1.5 MB"},
        {30 * 1024 * 1024, "30 MB"},
        {static_cast<std::uint64_t>(9.8 * 1024 * 1024), "9.8 MB"},
    };
    for (const auto& row : rows) EXPECT_EQ(device::memoryText(row.bytes), row.expected) << row.bytes;
}

TEST(JUnitTimes, EachCaseCarriesTheSecondsItTook) {
    struct Row {
        double seconds;
        const char* expected;
    };
    const std::vector<Row> rows = {{0.25, "time=\"0.250\""}, {12, "time=\"12.000\""}, {0, "time=\"0.000\""},
                                   {-1, "time=\"0.000\""}, {std::nan(""), "time=\"0.000\""}, {0.0004, "time=\"0.000\""}};
    for (const auto& row : rows) {
        device::JUnitCase c{"390x844", "surface", std::nullopt, "", std::nullopt, row.seconds};
        EXPECT_NE(device::junitDocument("suite", {c}).find(row.expected), std::string::npos) << row.expected;
    }
}

TEST(RecordedSettings, ToldOnlyWhenTheyCannotBeReplayedAsRecorded) {
    device::SnapshotManifest manifest;
    EXPECT_EQ(device::settingsNotReplayed(manifest).value_or(""), "the recording keeps no settings: drawn with this phone's own") << "none kept";
    manifest.settings = json::object();
    EXPECT_FALSE(device::settingsNotReplayed(manifest)) << "empty settings replay as they are";
    manifest.settings = json{{"kWidget_devices", {"0.5", "1"}}, {"kWidget_bg_color", 2}};
    EXPECT_FALSE(device::settingsNotReplayed(manifest)) << "a list and a number replay as they are";
    // Data given in base64 without its padding is held as its bytes, and shown padded.
    manifest.settings = json{{"kWidget_bg_data", {{"data", "YQ"}}}};
    EXPECT_EQ(device::settingsNotReplayed(manifest).value_or(""),
              "settings differ from the recording: kWidget_bg_data {\"data\":\"YQ\"} → {\"data\":\"YQ==\"}; a phone's settings cannot hold them as recorded")
        << "a value held otherwise than recorded";
    manifest.settings = json{{"kWidget_devices", nullptr}};
    EXPECT_FALSE(device::settingsNotReplayed(manifest)) << "a value no suite holds is refused by the run, not told here";
}

}  // namespace
