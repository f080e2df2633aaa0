// The widget extension: its bundle, timelines, rendered views and taps.
#include <cmath>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "CoreGraphics/RenderNode.h"
#include "WidgetKit/WidgetFamily.h"
#include "Gallery.h"
#include "Renderer.h"
#include "Tool.h"

namespace device {

namespace Protocol = ExtensionKit::Protocol;

namespace {

// One set shared by every widget subcommand; exactly one runs per command line, so their options
// with the same names never clash.
struct WidgetOptions {
    std::string kind;
    std::string family;
    std::string request = "timeline";
    std::string out;
    std::string at;
    std::string rendering;            // empty: as the system draws the family
    std::string appearance = "light"; // the Home Screen's, from iOS 18
};

// One line per node: its type and frame, then its url, text and name when present, e.g. "  text at
// (16, 12) 120x20  "Hi"".
std::string describeNodes(const nlohmann::json& answer) {
    std::ostringstream text;
    for (const auto& node : answer["nodes"]) {
        auto f = node["frame"];
        text << "  " << node["type"].get<std::string>() << " at (" << f["x"] << ", " << f["y"] << ") " << f["width"] << "x" << f["height"];
        if (node.contains("url")) text << "  -> " << node["url"].get<std::string>();
        if (node.contains("text")) text << "  \"" << node["text"].get<std::string>() << "\"";
        if (node.contains("name")) text << "  " << node["name"].get<std::string>();
        text << "\n";
    }
    return text.str();
}

// Used as the allowed --family values, so an unknown family is refused while the command line is
// read.
std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (auto family : WidgetKit::allWidgetFamilies()) names.push_back(WidgetKit::familyName(family));
    return names;
}

}  // namespace

nlohmann::json renderWidgetRequest(const Tool& tool, const std::string& kind, const std::string& family,
                                   std::optional<Protocol::RenderingMode> mode, Protocol::ColorScheme scheme) {
    // An empty family is sent as absent.
    Protocol::RenderRequest request{kind, family.empty() ? std::nullopt : std::optional<std::string>(family), mode, scheme};
    const auto answer = tool.context.launch(kWidgetExtension, request).get<Protocol::RenderAnswer>();
    const nlohmann::json surface = answer.surface;
    // Only these fields of the answer and its surface are kept.
    return {{"kind", answer.kind}, {"family", answer.family}, {"entry", answer.entry}, {"renderingMode", answer.renderingMode},
            {"size", surface["size"]}, {"nodes", surface["nodes"]}, {"elements", surface["elements"]}};
}

RenderingMode renderingModeOf(const nlohmann::json& answer) {
    // A missing rendering mode, and any mode other than vibrant or accented, draws in full colour.
    switch (answer.value("renderingMode", Protocol::RenderingMode::fullColor)) {
    case Protocol::RenderingMode::vibrant: return RenderingMode::vibrant;
    case Protocol::RenderingMode::accented: return RenderingMode::accented;
    default: return RenderingMode::fullColor;
    }
}

void addWidgetCommands(CLI::App& app, Tool& tool) {
    static WidgetOptions options;
    auto* widget = app.add_subcommand("widget", "Ask the widget extension for its widgets, timelines and views");
    widget->require_subcommand(1);

    widget->add_subcommand("list", "The widgets (and, from iOS 18.0, the control) in bundle order")->callback([&tool] {
        tool.action = [&tool] {
            // Below the extension's minimum system version the system lists none of its widgets.
            auto answer = tool.context.systemTooOldFor(kWidgetExtension) ? nlohmann::json{{"items", nlohmann::json::array()}}
                                                                          : tool.context.launch(kWidgetExtension, Protocol::ListRequest{});
            std::ostringstream text;
            for (const auto& item : answer["items"]) {
                text << item["kind"].get<std::string>() << " (" << item["type"].get<std::string>() << ")\n"
                     << "  " << item["displayName"].get<std::string>() << ": " << item["description"].get<std::string>() << "\n";
                // An item with families is a widget; any other is printed as a control's button.
                if (item.contains("families")) {
                    text << "  families:";
                    for (const auto& f : item["families"]) text << " " << f.get<std::string>();
                    text << "\n";
                } else {
                    text << "  button: " << item["title"].get<std::string>() << " [" << item["systemImage"].get<std::string>() << "]\n";
                }
            }
            tool.print(answer, text.str());
        };
    });

    auto* timeline = widget->add_subcommand("timeline", "A placeholder, snapshot or timeline of a widget");
    timeline->add_option("--kind", options.kind, "The widget's kind, e.g. Quorvel_Widget")->required();
    // Optional here, unlike render and tap.
    timeline->add_option("--family", options.family, "The widget family (default: the widget's first)")->check(CLI::IsMember(familyNames()));
    timeline->add_option("--request", options.request, "placeholder, snapshot or timeline (default timeline)")
        ->check(CLI::IsMember({"placeholder", "snapshot", "timeline"}));
    timeline->callback([&tool] {
        tool.action = [&tool] {
            Protocol::TimelineRequest request;
            request.kind = options.kind;
            if (!options.family.empty()) request.family = options.family;
            // The request name is turned into a TimelineKind through its JSON conversion; the
            // check above admits only three names.
            request.timelineRequest = nlohmann::json(options.request).get<Protocol::TimelineKind>();
            auto answer = tool.context.launch(kWidgetExtension, request);
            std::ostringstream text;
            text << options.request << " of " << options.kind << " (" << answer["family"].get<std::string>() << ")\n";
            for (const auto& entry : answer["entries"]) text << "  entry " << entry.dump() << "\n";
            // A null reload policy prints as "none".
            text << "  reload policy: " << (answer["policy"].is_null() ? "none" : answer["policy"].get<std::string>()) << "\n";
            nlohmann::json json = {{"request", answer["request"]}, {"entries", answer["entries"]}, {"policy", answer["policy"]},
                                   {"kind", answer["kind"]}, {"family", answer["family"]}};
            tool.print(json, text.str());
        };
    });

    auto* render = widget->add_subcommand("render", "Lay a widget's current entry out at its family's size on this screen");
    render->add_option("--kind", options.kind, "The widget's kind")->required();
    render->add_option("--family", options.family, "The widget family, e.g. systemMedium")->required()->check(CLI::IsMember(familyNames()));
    render->add_option("--out", options.out, "Also draw it to this PNG (or .svg) file");
    render->add_option("--rendering", options.rendering, "fullColor, accented or vibrant (default: vibrant on the Lock Screen, else full colour)")
        ->check(CLI::IsMember({"fullColor", "accented", "vibrant"}));
    render->add_option("--appearance", options.appearance, "The Home Screen's appearance from iOS 18: light, dark or tinted (default light)")
        ->check(CLI::IsMember({"light", "dark", "tinted"}));
    render->callback([&tool] {
        tool.action = [&tool] {
            // Any appearance but light needs iOS 18.0 or later; light is accepted on every
            // version.
            if (options.appearance != "light" && !Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}))
                throw ToolError("the Home Screen is " + options.appearance + " only from iOS 18; this phone runs iOS " + tool.context.osVersion);
            // Tinted, the Home Screen draws widgets accented over a dark appearance.
            std::optional<Protocol::RenderingMode> mode;
            if (options.appearance == "tinted") mode = Protocol::RenderingMode::accented;
            // --rendering wins over the tinted default: --appearance tinted --rendering vibrant
            // asks for vibrant.
            if (!options.rendering.empty()) mode = nlohmann::json(options.rendering).get<Protocol::RenderingMode>();
            // Dark and tinted both ask for the dark scheme.
            const auto scheme = options.appearance == "light" ? Protocol::ColorScheme::light : Protocol::ColorScheme::dark;
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(options.family));
            // A family that is not on the Home Screen ignores --appearance: it is sent no mode
            // unless --rendering is given, and always the light scheme.
            auto answer = renderWidgetRequest(tool, options.kind, options.family, homeScreen || !options.rendering.empty() ? mode : std::nullopt,
                                              homeScreen ? scheme : Protocol::ColorScheme::light);
            nlohmann::json json = {{"kind", answer["kind"]}, {"family", answer["family"]}, {"renderingMode", answer["renderingMode"]},
                                   {"size", answer["size"]}, {"nodes", answer["nodes"]}, {"elements", spokenElements(answer["elements"])}};
            std::string text = options.kind + " " + options.family + " " + answer["size"]["width"].dump() + "x" +
                               answer["size"]["height"].dump() + " points, drawn " + answer["renderingMode"].get<std::string>() + "\n" +
                               describeNodes(answer);
            if (!options.out.empty()) {
                // The picture is drawn in the mode the extension reports it used, not the one
                // requested.
                writePicture(tool, kWidgetExtension, answer["nodes"], answer["size"]["width"], answer["size"]["height"], options.out,
                             renderingModeOf(answer));
                json["out"] = options.out;
                text += "drawn to " + options.out + "\n";
            }
            tool.print(json, text);
        };
    });

    auto* tap = widget->add_subcommand("tap", "Tap a rendered widget at a point and see what the system opens");
    tap->add_option("--kind", options.kind, "The widget's kind")->required();
    tap->add_option("--family", options.family, "The widget family")->required()->check(CLI::IsMember(familyNames()));
    tap->add_option("--at", options.at, "The point X,Y in points from the widget's top-left corner")->required();
    tap->callback([&tool] {
        double x = 0, y = 0;
        char tail = 0;
        // sscanf returns 2 only when nothing follows the Y: "60,79" passes, "60,79x" gives 3 and
        // "60" gives 1; isfinite refuses inf and nan.
        if (std::sscanf(options.at.c_str(), "%lf,%lf%c", &x, &y, &tail) != 2 || !std::isfinite(x) || !std::isfinite(y)) throw CLI::ValidationError("--at", "expected X,Y in points, e.g. 60,79");
        // The point is captured by copy, parsed once while the command line is read.
        tool.action = [&tool, x, y] {
            // The tap renders with the default mode and the light scheme.
            auto answer = renderWidgetRequest(tool, options.kind, options.family);
            auto nodes = CoreGraphics::nodesFromJSON(answer["nodes"]);
            const auto* link = CoreGraphics::linkAt(nodes, {x, y});
            // No link at the point gives null for "opened".
            nlohmann::json opened = link ? nlohmann::json(link->url) : nlohmann::json();
            tool.print({{"opened", opened}}, link ? "opened " + link->url + "\n" : "nothing to open there\n");
        };
    });
}

}  // namespace device
