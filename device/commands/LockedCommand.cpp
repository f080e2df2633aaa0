// The locked camera capture extension: its view finder run through a script of system events.
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>

#include "LockedCameraCapture/ExtensionHost.h"
#include "phone/Extensions.h"
#include "kit/Words.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "phone/Surfaces.h"

namespace device {

namespace {

std::string describeLocked(const ExtensionKit::Protocol::LockedAnswer& answer) {
    using nlohmann::json;  // numbers as JSON writes them, as the report has always shown them
    std::ostringstream text;
    const auto icon = answer.icon ? json(*answer.icon) : json();
    const auto label = answer.labelCenter ? json(*answer.labelCenter) : json();
    text << "screen " << json(answer.width) << "x" << json(answer.height) << ", icon at (" << (answer.icon ? json(answer.icon->x) : json()) << ", "
         << (answer.icon ? json(answer.icon->y) : json()) << ") " << (answer.icon ? json(answer.icon->width) : json()) << "x"
         << (answer.icon ? json(answer.icon->height) : json()) << ", label centred at ("
         << (answer.labelCenter ? json(answer.labelCenter->x) : json()) << ", " << (answer.labelCenter ? json(answer.labelCenter->y) : json())
         << ")\n";
    for (const auto& step : answer.steps) {
        text << "  " << ExtensionKit::Protocol::eventName(step.event) << ": \"" << step.label.value_or("") << "\""
             << (step.view.isLaunching ? " [open request pending or done]" : "") << (step.view.showError ? " [failed]" : "")
             << ", open requests " << step.openRequests;
        if (!step.view.camera.empty()) {
            text << ", camera:";
            for (const auto& call : step.view.camera) text << " " << call;
        }
        text << "\n";
    }
    text << counted(static_cast<long long>(answer.activities.size()), "user activity", "user activities") << " handed to the system";
    if (!answer.activities.empty()) text << ", each " << answer.activities[0].type << " with no URL and no user info";
    text << "\n";
    return text.str();
}

// This run's locked options.
struct LockedOptions {
    std::string script = "appear";
    std::string out;
};

}  // namespace

void addLockedCommand(CLI::App& app, Tool& tool) {
    auto options = std::make_shared<LockedOptions>();
    auto* locked = app.add_subcommand("locked", "Run the locked camera capture extension's view finder full screen");
    locked->add_option("--script", options->script, "Comma-separated events: appear, disappear, tap, unlock-ok, unlock-fail (default appear)")
        ->check([](const std::string& text) {
            auto parsed = LockedCameraCapture::parseScript(text);
            return parsed ? std::string() : parsed.error().localizedDescription;
        });
    locked->add_option("--out", options->out, "Draw the screen as it stands after the script to this PNG (or .svg) file")->check(pictureNameProblem);
    locked->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            const auto answer = TRY(runLocked(tool, options->script));
            std::string text = describeLocked(answer);
            if (!options->out.empty()) {
                TRY(writePicture(tool, kLockedExtension, answer.surface.nodes, answer.width, answer.height, options->out));
                text += "screen drawn to " + options->out + "\n";
            }
            // The report without the screen's nodes, with what VoiceOver finds on the screen.
            nlohmann::json json = answer;
            json.erase("surface");
            json["elements"] = spokenElements(answer.surface.elements, tool.context.language);
            tool.print(json, text);
            return {};
        };
    });
}

}  // namespace device
