/*
 * Works out what a screen reader would say for a rendered widget. It covers trait sets on
 * elements, the spoken text in English or Simplified Chinese, JSON reading and writing that
 * tolerates damaged entries, merging elements into one, and reading order. inReadingOrder groups
 * elements that share a nonzero container into one unit. It orders units into rows from the top,
 * each from leading to trailing, applies the same rule inside each container, then flattens the
 * units back into elements.
 */
#include "CoreGraphics/Accessibility.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "CoreGraphics/RenderNode.h"

namespace CoreGraphics {

// Traits are a vector kept free of duplicates by add; lookups are linear.
bool AccessibilityElement::has(AccessibilityTrait trait) const { return std::find(traits.begin(), traits.end(), trait) != traits.end(); }

void AccessibilityElement::add(AccessibilityTrait trait) {
    if (!has(trait)) traits.push_back(trait);
}

// Removes every copy of the trait.
void AccessibilityElement::remove(AccessibilityTrait trait) { std::erase(traits, trait); }

std::string systemWord(SystemWord word, const std::string& language) {
    struct Words {
        const char* button;
        const char* link;
        const char* heading;
        const char* image;
        const char* inProgress;
    };
    static constexpr Words english{"button", "link", "heading", "image", "In progress"};
    // The usual Chinese names of these controls, not yet heard from VoiceOver on a phone set to
    // 简体中文: check them there, and correct them here if it says otherwise.
    static constexpr Words simplifiedChinese{"按钮", "链接", "标题", "图像", "进行中"};
    // Exactly "zh", or a tag starting with zh-Hans, zh-CN or zh-SG, picks the Chinese words.
    // "zh-Hant-TW" and "zh-HK" get English.
    const bool chinese = language == "zh" || language.rfind("zh-Hans", 0) == 0 || language.rfind("zh-CN", 0) == 0 || language.rfind("zh-SG", 0) == 0;
    const Words& words = chinese ? simplifiedChinese : english;
    switch (word) {
    case SystemWord::button: return words.button;
    case SystemWord::link: return words.link;
    case SystemWord::heading: return words.heading;
    case SystemWord::image: return words.image;
    case SystemWord::inProgress: return words.inProgress;
    }
    // Reached only by a value outside the named enumerators.
    return {};
}

// Order: label, value, then button, link, heading and image words in that fixed order, then hint.
// Empty parts are skipped, so no doubled commas appear. Label "Camera", trait button and hint
// "Opens the app" give "Camera, button, Opens the app".
std::string AccessibilityElement::spoken(const std::string& language) const {
    std::string text = label;
    const auto append = [&](const std::string& part) {
        if (part.empty()) return;
        text += (text.empty() ? "" : ", ") + part;
    };
    append(value);
    // VoiceOver names the kind of control after the label; a plain text or picture says nothing more.
    if (has(AccessibilityTrait::button)) append(systemWord(SystemWord::button, language));
    if (has(AccessibilityTrait::link)) append(systemWord(SystemWord::link, language));
    if (has(AccessibilityTrait::header)) append(systemWord(SystemWord::heading, language));
    if (has(AccessibilityTrait::image)) append(systemWord(SystemWord::image, language));
    append(hint);
    return text;
}

void to_json(nlohmann::json& j, const AccessibilityElement& e) {
    j = {{"label", e.label}, {"value", e.value}, {"hint", e.hint}, {"traits", e.traits}, {"frame", frameJSON(e.frame)}};
    // An absent activation frame is written as JSON null.
    j["activationFrame"] = e.activationFrame ? frameJSON(*e.activationFrame) : nlohmann::json();
}

void from_json(const nlohmann::json& j, AccessibilityElement& e) {
    e.label = j.value("label", std::string());
    e.value = j.value("value", std::string());
    e.hint = j.value("hint", std::string());
    e.traits.clear();
    // A missing or non-array traits field, and non-string entries in it, leave no traits. Any JSON
    // exception raised while reading an element drops that whole element in elementsFromJSON.
    if (j.contains("traits") && j["traits"].is_array())
        for (const auto& t : j["traits"])
            if (t.is_string()) e.traits.push_back(t.get<AccessibilityTrait>());
    // A missing or unreadable frame becomes the default rect. A missing activation frame stays
    // empty.
    e.frame = frameFromJSON(j.value("frame", nlohmann::json())).value_or(CGRect{});
    e.activationFrame = frameFromJSON(j.value("activationFrame", nlohmann::json()));
}

std::vector<AccessibilityElement> elementsFromJSON(const nlohmann::json& json) {
    std::vector<AccessibilityElement> elements;
    if (!json.is_array()) return elements;
    for (const auto& entry : json) {
        if (!entry.is_object()) continue;
        try {
            elements.push_back(entry.get<AccessibilityElement>());
        } catch (const nlohmann::json::exception&) {
            // A damaged entry is left out; the others still say what they say.
        }
    }
    return elements;
}

// Smallest rect holding both. {0,0,10,10} and {20,5,10,10} give x0=0, y0=0, x1=30, y1=15, so
// {0,0,30,15}.
CGRect unionRect(const CGRect& a, const CGRect& b) {
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Texts are joined with ", " and empty ones skipped; traits are merged without duplicates. Frames
// and activation frames are unioned over the parts that have them. A given frame overrides the
// union, and with no parts only that frame is set.
AccessibilityElement combinedElement(const std::vector<AccessibilityElement>& parts, std::optional<CGRect> frame) {
    AccessibilityElement combined;
    bool first = true;
    for (const auto& part : parts) {
        const auto join = [](std::string& into, const std::string& text) {
            if (!text.empty()) into += (into.empty() ? "" : ", ") + text;
        };
        join(combined.label, part.label);
        join(combined.value, part.value);
        join(combined.hint, part.hint);
        for (auto trait : part.traits) combined.add(trait);
        combined.frame = first ? part.frame : unionRect(combined.frame, part.frame);
        if (part.activationFrame)
            combined.activationFrame = combined.activationFrame ? unionRect(*combined.activationFrame, *part.activationFrame) : *part.activationFrame;
        first = false;
    }
    if (frame) combined.frame = *frame;
    return combined;
}

namespace {

// A run of elements read as one: a lone element, or the elements of one container.
struct ReadingUnit {
    CGRect frame;
    std::vector<AccessibilityElement> members;
};

// Rows from the top, each from leading to trailing: two units share a row when their vertical
// middles are closer than half the shorter one's height, so a tall background does not pull the
// buttons of several rows into one.
std::vector<ReadingUnit> ordered(std::vector<ReadingUnit> units) {
    // Top edge first, then leading edge, so each row's first unit is its topmost.
    std::stable_sort(units.begin(), units.end(), [](const ReadingUnit& a, const ReadingUnit& b) {
        if (a.frame.y != b.frame.y) return a.frame.y < b.frame.y;
        return a.frame.x < b.frame.x;
    });
    std::vector<std::vector<ReadingUnit>> rows;
    for (auto& unit : units) {
        if (!rows.empty()) {
            const CGRect& head = rows.back().front().frame;
            // Each unit is compared only with the row's first unit. With head y=0, height 40 (mid
            // 20) and a unit at y=15, height 20 (mid 25), the limit is 10 and the gap is 5, so
            // they share a row. A 200-high background (mid 100) against a 20-high button at y=0
            // (mid 10) has a limit of 10 and a gap of 90, so they are separate rows.
            const double limit = std::min(head.height, unit.frame.height) / 2;
            if (std::abs(head.midY() - unit.frame.midY()) < limit) {
                rows.back().push_back(std::move(unit));
                continue;
            }
        }
        rows.push_back({std::move(unit)});
    }
    std::vector<ReadingUnit> result;
    for (auto& row : rows) {
        // Members arrived in top-edge order, so each row is re-sorted by its leading edge alone.
        std::stable_sort(row.begin(), row.end(), [](const ReadingUnit& a, const ReadingUnit& b) { return a.frame.x < b.frame.x; });
        for (auto& unit : row) result.push_back(std::move(unit));
    }
    return result;
}

}  // namespace

std::vector<AccessibilityElement> inReadingOrder(std::vector<AccessibilityElement> elements) {
    std::vector<ReadingUnit> units;
    std::map<int, size_t> containers;  // container -> its unit
    for (auto& element : elements) {
        // Container 0 means the element stands alone as its own unit.
        if (element.container == 0) {
            units.push_back({element.frame, {std::move(element)}});
            continue;
        }
        // The first element of a container fixes where that container's unit sits in the initial
        // list. Later members only widen its frame.
        auto [it, isNew] = containers.try_emplace(element.container, units.size());
        if (isNew) units.push_back({element.frame, {}});
        auto& unit = units[it->second];
        unit.frame = unit.members.empty() ? element.frame : unionRect(unit.frame, element.frame);
        unit.members.push_back(std::move(element));
    }
    // Within a container the same rule orders its own elements.
    for (auto& unit : units) {
        // A unit with fewer than two members needs no inner ordering.
        if (unit.members.size() < 2) continue;
        std::vector<ReadingUnit> inner;
        for (auto& member : unit.members) inner.push_back({member.frame, {std::move(member)}});
        unit.members.clear();
        for (auto& one : ordered(std::move(inner))) unit.members.push_back(std::move(one.members.front()));
    }
    std::vector<AccessibilityElement> result;
    // Units are ordered by their union frames, so a container's elements are read together, at the
    // place its combined frame falls.
    for (auto& unit : ordered(std::move(units)))
        for (auto& member : unit.members) result.push_back(std::move(member));
    return result;
}

}  // namespace CoreGraphics
