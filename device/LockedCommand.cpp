// The locked camera capture extension: its view finder run through a script of system events.
#include <sstream>

#include "LockedCameraCapture/ExtensionHost.h"
#include "Gallery.h"
#include "Tool.h"

namespace device {

// Parses the script, launches the view finder, and then lifts the surface's nodes and elements to
// the top level, dropping "surface". That way the gallery and the locked command can both read
// answer["nodes"] directly.
nlohmann::json runLocked(const Tool& tool, const std::string& script) {
    ExtensionKit::Protocol::LockedRequest request;
    request.script = ExtensionKit::Protocol::parseScript(script);
    auto answer = tool.context.launch(kLockedExtension, request);
    // The tool shows the screen's nodes beside the report, as the other commands do.
    const auto surface = answer.at("surface").get<ExtensionKit::Protocol::Surface>();
    answer["nodes"] = surface.nodes;
    answer["elements"] = surface.elements;
    answer.erase("surface");
    return answer;
}

// Each step shows its label and flags. Camera calls appear only when a step has any. The activity
// summary describes them all by the first activity's type.
std::string describeLocked(const nlohmann::json& answer) {
    std::ostringstream text;
    const auto& icon = answer["icon"];
    text << "screen " << answer["screen"]["width"] << "x" << answer["screen"]["height"] << ", icon at (" << icon["x"] << ", " << icon["y"]
         << ") " << icon["width"] << "x" << icon["height"] << ", label centred at (" << answer["labelCenter"]["x"] << ", "
         << answer["labelCenter"]["y"] << ")\n";
    for (const auto& step : answer["steps"]) {
        text << "  " << step["event"].get<std::string>() << ": \"" << step.value("label", "") << "\""
             << (step["isLaunching"].get<bool>() ? " [open request pending or done]" : "")
             << (step["showError"].get<bool>() ? " [failed]" : "") << ", open requests " << step["openRequests"];
        if (!step["camera"].empty()) {
            text << ", camera:";
            for (const auto& call : step["camera"]) text << " " << call.get<std::string>();
        }
        text << "\n";
    }
    text << answer["activities"].size() << " user activities handed to the system";
    if (!answer["activities"].empty()) text << ", each " << answer["activities"][0]["type"].get<std::string>() << " with no URL and no user info";
    text << "\n";
    return text.str();
}

void addLockedCommand(CLI::App& app, Tool& tool) {
    // These are static so CLI11's bound references outlive this function; the script defaults to a
    // single "appear".
    static std::string script = "appear", out;
    auto* locked = app.add_subcommand("locked", "Run the locked camera capture extension's view finder full screen");
    locked->add_option("--script", script, "Comma-separated events: appear, disappear, tap, unlock-ok, unlock-fail (default appear)")
        ->check([](const std::string& text) {
            auto parsed = LockedCameraCapture::parseScript(text);
            return parsed ? std::string() : parsed.error().localizedDescription;
        });
    locked->add_option("--out", out, "Draw the screen as it stands after the script to this PNG (or .svg) file");
    locked->callback([&tool] {
        tool.action = [&tool] {
            auto answer = runLocked(tool, script);
            std::string text = describeLocked(answer);
            if (!out.empty()) {
                writePicture(tool, kLockedExtension, answer["nodes"], answer["screen"]["width"], answer["screen"]["height"], out);
                text += "screen drawn to " + out + "\n";
            }
            // Nodes are used only for drawing and are left out of the printed JSON; elements stay
            // in.
            nlohmann::json json = answer;
            json.erase("nodes");
            tool.print(json, text);
        };
    });
}

}  // namespace device
