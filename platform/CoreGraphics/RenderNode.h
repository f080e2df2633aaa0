#pragma once
// The node list: what a laid-out surface draws and what can be tapped, back to front, with frames
// in points from the surface's top-left corner. The device tool draws it; what a tap on it opens is
// for the system to decide.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Geometry.h"
#include "CoreGraphics/Style.h"

namespace CoreGraphics {

struct ClipShape {
    CGRect frame;
    double cornerRadius = 0;
    bool continuous = true;
};

struct RenderNode {
    enum class Type { color, image, text, symbol, link };
    Type type = Type::color;
    CGRect frame;
    Color color;                       // color: the fill; text: the text colour
    std::optional<double> cornerRadius;  // color: set when the colour is clipped to its own frame
    std::string name;                  // image, symbol
    std::optional<ContentMode> contentMode;  // image: none stretches the picture to the frame
    std::string text;
    Font font;
    std::string textAlignment = "leading";  // "leading", "center", "trailing"
    int numberOfLines = 0;                  // 0: as many as the text needs
    std::string url;                        // link
    std::optional<ClipShape> clip;          // the innermost shape that clips this node, if any
    std::vector<ClipShape> enclosingClips;  // the clips around that one, outermost first: all intersect

    nlohmann::json toJSON() const;
    static std::optional<RenderNode> fromJSON(const nlohmann::json& json);
};

// The name a node list gives the type: "color", "image", "text", "symbol" or "link".
const char* typeName(RenderNode::Type type);
nlohmann::json frameJSON(const CGRect& frame);
std::optional<CGRect> frameFromJSON(const nlohmann::json& json);
nlohmann::json nodesToJSON(const std::vector<RenderNode>& nodes);
std::vector<RenderNode> nodesFromJSON(const nlohmann::json& json);

}  // namespace CoreGraphics
