#include "CoreGraphics/RenderNode.h"

#include <cmath>

namespace CoreGraphics {

namespace {
const char* kTypeNames[] = {"color", "image", "text", "symbol", "link"};

double rounded(double v) { return std::round(v * 1000.0) / 1000.0; }

std::optional<Color> colorFromHex(const std::string& hex) {
    unsigned r = 0, g = 0, b = 0, a = 255;
    if (hex.size() != 9 || hex[0] != '#' || std::sscanf(hex.c_str() + 1, "%2x%2x%2x%2x", &r, &g, &b, &a) != 4) return std::nullopt;
    return Color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}
}  // namespace

const char* typeName(RenderNode::Type type) { return kTypeNames[int(type)]; }

nlohmann::json frameJSON(const CGRect& f) {
    return {{"x", rounded(f.x)}, {"y", rounded(f.y)}, {"width", rounded(f.width)}, {"height", rounded(f.height)}};
}

std::optional<CGRect> frameFromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    for (const char* key : {"x", "y", "width", "height"})
        if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
    return CGRect{j["x"].get<double>(), j["y"].get<double>(), j["width"].get<double>(), j["height"].get<double>()};
}

nlohmann::json RenderNode::toJSON() const {
    nlohmann::json j = {{"type", kTypeNames[int(type)]}, {"frame", frameJSON(frame)}};
    switch (type) {
    case Type::color:
        j["color"] = color.hex();
        if (cornerRadius) j["cornerRadius"] = rounded(*cornerRadius);
        break;
    case Type::image:
        j["name"] = name;
        if (contentMode) j["contentMode"] = *contentMode == ContentMode::fit ? "fit" : "fill";
        break;
    case Type::text:
        j["text"] = text;
        j["font"] = {{"size", font.size}, {"weight", Font::weightName(font.weight)}};
        if (font.textStyle) j["font"]["textStyle"] = textStyleName(*font.textStyle);
        j["color"] = color.hex();
        j["alignment"] = textAlignment;
        j["numberOfLines"] = numberOfLines;
        break;
    case Type::symbol:
        j["name"] = name;
        j["color"] = color.hex();
        break;
    case Type::link:
        j["url"] = url;
        break;
    }
    const auto clipJSON = [](const ClipShape& shape) {
        return nlohmann::json{{"frame", frameJSON(shape.frame)}, {"cornerRadius", rounded(shape.cornerRadius)},
                              {"style", shape.continuous ? "continuous" : "circular"}};
    };
    if (clip) j["clip"] = clipJSON(*clip);
    if (!enclosingClips.empty()) {
        j["enclosingClips"] = nlohmann::json::array();
        for (const auto& shape : enclosingClips) j["enclosingClips"].push_back(clipJSON(shape));
    }
    return j;
}

std::optional<RenderNode> RenderNode::fromJSON(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return std::nullopt;
    RenderNode node;
    auto typeName = j["type"].get<std::string>();
    bool known = false;
    for (int i = 0; i < 5; ++i)
        if (typeName == kTypeNames[i]) { node.type = Type(i); known = true; }
    auto frame = frameFromJSON(j.value("frame", nlohmann::json()));
    if (!known || !frame) return std::nullopt;
    node.frame = *frame;
    auto text = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string(); };
    if (auto c = colorFromHex(text("color"))) node.color = *c;
    if (j.contains("cornerRadius") && j["cornerRadius"].is_number()) node.cornerRadius = j["cornerRadius"].get<double>();
    node.name = text("name");
    if (text("contentMode") == "fill") node.contentMode = ContentMode::fill;
    if (text("contentMode") == "fit") node.contentMode = ContentMode::fit;
    node.text = text("text");
    node.url = text("url");
    if (j.contains("alignment") && j["alignment"].is_string()) node.textAlignment = text("alignment");
    if (j.contains("numberOfLines") && j["numberOfLines"].is_number_integer()) node.numberOfLines = j["numberOfLines"].get<int>();
    if (j.contains("font") && j["font"].is_object()) {
        const auto& f = j["font"];
        if (f.contains("size") && f["size"].is_number()) node.font.size = f["size"].get<double>();
        if (f.contains("weight") && f["weight"].is_string()) node.font.weight = Font::weightFromName(f["weight"].get<std::string>());
        if (f.contains("textStyle") && f["textStyle"].is_string()) node.font.textStyle = textStyleFromName(f["textStyle"].get<std::string>());
    }
    const auto clipFromJSON = [](const nlohmann::json& c) -> std::optional<ClipShape> {
        if (!c.is_object()) return std::nullopt;
        auto clipFrame = frameFromJSON(c.value("frame", nlohmann::json()));
        if (!clipFrame) return std::nullopt;
        ClipShape shape{*clipFrame, 0, true};
        if (c.contains("cornerRadius") && c["cornerRadius"].is_number()) shape.cornerRadius = c["cornerRadius"].get<double>();
        shape.continuous = !(c.contains("style") && c["style"] == "circular");
        return shape;
    };
    if (j.contains("clip")) node.clip = clipFromJSON(j["clip"]);
    if (j.contains("enclosingClips") && j["enclosingClips"].is_array())
        for (const auto& c : j["enclosingClips"])
            if (auto shape = clipFromJSON(c)) node.enclosingClips.push_back(*shape);
    return node;
}

nlohmann::json nodesToJSON(const std::vector<RenderNode>& nodes) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& node : nodes) array.push_back(node.toJSON());
    return array;
}

std::vector<RenderNode> nodesFromJSON(const nlohmann::json& json) {
    std::vector<RenderNode> nodes;
    if (!json.is_array()) return nodes;
    for (const auto& item : json)
        if (auto node = RenderNode::fromJSON(item)) nodes.push_back(*node);
    return nodes;
}

}  // namespace CoreGraphics
