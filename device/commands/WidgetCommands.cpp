// The widget extension: its bundle, timelines, rendered views and taps.
#include <CLI/CLI.hpp>
#include <cmath>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "CoreGraphics/RenderNode.h"
#include "WidgetKit/WidgetFamily.h"
#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "drawing/Renderer.h"

namespace device {

namespace Protocol = ExtensionKit::Protocol;

namespace {

struct WidgetOptions {
    std::string kind;
    std::string family;
    std::string request = "timeline";
    std::string out;
    std::string at;
    std::string rendering;            // empty: as the system draws the family
    std::string appearance = "light"; // the Home Screen's, from iOS 18
};

std::string describeNodes(const nlohmann::json& nodes) {
    std::ostringstream text;
    for (const auto& node : CoreGraphics::nodesFromJSON(nodes)) {
        const auto& f = node.frame;
        // Numbers as JSON writes them, as the node list shows them.
        text << "  " << CoreGraphics::typeName(node.type) << " at (" << nlohmann::json(f.x) << ", " << nlohmann::json(f.y) << ") "
             << nlohmann::json(f.width) << "x" << nlohmann::json(f.height);
        if (node.type == CoreGraphics::RenderNode::Type::link) text << "  -> " << node.url;
        if (node.type == CoreGraphics::RenderNode::Type::text) text << "  \"" << node.text << "\"";
        if (node.type == CoreGraphics::RenderNode::Type::image || node.type == CoreGraphics::RenderNode::Type::symbol) text << "  " << node.name;
        text << "\n";
    }
    return text.str();
}

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (auto family : WidgetKit::allWidgetFamilies()) names.push_back(WidgetKit::familyName(family));
    return names;
}

}  // namespace

void addWidgetCommands(CLI::App& app, Tool& tool) {
    // The options of this run; the command's callbacks keep them as long as the command line lives.
    auto options = std::make_shared<WidgetOptions>();
    auto* widget = app.add_subcommand("widget", "Ask the widget extension for its widgets, timelines and views");
    widget->require_subcommand(1);

    widget->add_subcommand("list", "The widgets (and, from iOS 18.0, the control) in bundle order")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            // Below the extension's minimum system version the system lists none of its widgets.
            const auto answer = tool.context.systemTooOldFor(kWidgetExtension) ? Protocol::ListAnswer{} : TRY(extensions::list(tool.context));
            std::ostringstream text;
            for (const auto& item : answer.items) {
                text << item.kind << " (" << nlohmann::json(item.type).get<std::string>() << ")\n"
                     << "  " << item.displayName << ": " << item.description << "\n";
                if (item.type == Protocol::ItemType::widget) {
                    text << "  families:";
                    for (const auto& f : item.families) text << " " << f;
                    text << "\n";
                } else {
                    text << "  button: " << item.title << " [" << item.systemImage << "]\n";
                }
            }
            tool.print(answer, text.str());
            return {};
        };
    });

    auto* timeline = widget->add_subcommand("timeline", "A placeholder, snapshot or timeline of a widget");
    timeline->add_option("--kind", options->kind, "The widget's kind, e.g. Quorvel_Widget")->required();
    timeline->add_option("--family", options->family, "The widget family (default: the widget's first)")->check(CLI::IsMember(familyNames()));
    timeline->add_option("--request", options->request, "placeholder, snapshot or timeline (default timeline)")
        ->check(CLI::IsMember({"placeholder", "snapshot", "timeline"}));
    timeline->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            Protocol::TimelineRequest request;
            request.kind = options->kind;
            if (!options->family.empty()) request.family = options->family;
            request.timelineRequest = nlohmann::json(options->request).get<Protocol::TimelineKind>();
            const auto answer = TRY(extensions::timeline(tool.context, request));
            std::ostringstream text;
            text << options->request << " of " << options->kind << " (" << answer.family << ")\n";
            for (const auto& entry : answer.entries) text << "  entry " << entry.dump() << "\n";
            text << "  reload policy: " << answer.policy.value_or("none") << "\n";
            tool.print(answer, text.str());
            return {};
        };
    });

    auto* render = widget->add_subcommand("render", "Lay a widget's current entry out at its family's size on this screen");
    render->add_option("--kind", options->kind, "The widget's kind")->required();
    render->add_option("--family", options->family, "The widget family, e.g. systemMedium")->required()->check(CLI::IsMember(familyNames()));
    render->add_option("--out", options->out, "Also draw it to this PNG (or .svg) file");
    render->add_option("--rendering", options->rendering, "fullColor, accented or vibrant (default: vibrant on the Lock Screen, else full colour)")
        ->check(CLI::IsMember({"fullColor", "accented", "vibrant"}));
    render->add_option("--appearance", options->appearance, "The Home Screen's appearance from iOS 18: light, dark or tinted (default light)")
        ->check(CLI::IsMember({"light", "dark", "tinted"}));
    render->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            if (options->appearance != "light" && !Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}))
                return failure("the Home Screen is " + options->appearance + " only from iOS 18; this phone runs iOS " + tool.context.osVersion);
            // Tinted, the Home Screen draws widgets accented over a dark appearance.
            std::optional<Protocol::RenderingMode> mode;
            if (options->appearance == "tinted") mode = Protocol::RenderingMode::accented;
            if (!options->rendering.empty()) mode = nlohmann::json(options->rendering).get<Protocol::RenderingMode>();
            const auto scheme = options->appearance == "light" ? Protocol::ColorScheme::light : Protocol::ColorScheme::dark;
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(options->family));
            const auto answer = TRY(renderWidgetRequest(tool, options->kind, options->family,
                                                        homeScreen || !options->rendering.empty() ? mode : std::nullopt,
                                                        homeScreen ? scheme : Protocol::ColorScheme::light));
            // The surface's size and nodes beside the widget's names.
            nlohmann::json json = answer.surface;
            json.update({{"kind", answer.kind}, {"family", answer.family}, {"renderingMode", answer.renderingMode},
                         {"elements", spokenElements(answer.surface.elements)}});
            std::string text = options->kind + " " + options->family + " " + nlohmann::json(answer.surface.width).dump() + "x" +
                               nlohmann::json(answer.surface.height).dump() + " points, drawn " +
                               nlohmann::json(answer.renderingMode).get<std::string>() + "\n" + describeNodes(answer.surface.nodes);
            if (!options->out.empty()) {
                TRY(writePicture(tool, kWidgetExtension, answer.surface.nodes, answer.surface.width, answer.surface.height, options->out,
                                 drawingModeOf(answer.renderingMode)));
                json["out"] = options->out;
                text += "drawn to " + options->out + "\n";
            }
            tool.print(json, text);
            return {};
        };
    });

    auto* tap = widget->add_subcommand("tap", "Tap a rendered widget at a point and see what the system opens");
    tap->add_option("--kind", options->kind, "The widget's kind")->required();
    tap->add_option("--family", options->family, "The widget family")->required()->check(CLI::IsMember(familyNames()));
    tap->add_option("--at", options->at, "The point X,Y in points from the widget's top-left corner")->required();
    tap->callback([&tool, options] {
        double x = 0, y = 0;
        char tail = 0;
        if (std::sscanf(options->at.c_str(), "%lf,%lf%c", &x, &y, &tail) != 2 || !std::isfinite(x) || !std::isfinite(y)) throw CLI::ValidationError("--at", "expected X,Y in points, e.g. 60,79");
        tool.action = [&tool, options, x, y]() -> Result<void> {
            const auto answer = TRY(renderWidgetRequest(tool, options->kind, options->family));
            const auto nodes = CoreGraphics::nodesFromJSON(answer.surface.nodes);
            const auto* link = CoreGraphics::linkAt(nodes, {x, y});
            nlohmann::json opened = link ? nlohmann::json(link->url) : nlohmann::json();
            tool.print({{"opened", opened}}, link ? "opened " + link->url + "\n" : "nothing to open there\n");
            return {};
        };
    });
}

}  // namespace device
