// The control and the intents the extensions declare.
#include <CLI/CLI.hpp>
#include <map>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "Tool.h"

namespace device {

namespace {

// Only "widget" and "locked" map to an executable. The IsMember checks on --extension keep other
// names from reaching this point through the command line.
std::string extensionExecutable(const std::string& name) {
    if (name == "widget") return kWidgetExtension;
    if (name == "locked") return kLockedExtension;
    throw ToolError("unknown extension " + name);
}

}  // namespace

void addIntentCommands(CLI::App& app, Tool& tool) {
    auto* control = app.add_subcommand("control", "Use the widget extension's control");
    control->require_subcommand(1);
    control->add_subcommand("press", "Press the control as Control Center does")->callback([&tool] {
        tool.action = [&tool] {
            auto answer = tool.context.launch(kWidgetExtension, ExtensionKit::Protocol::PressControlRequest{});
            // A press that opens nothing reports a null "opened", which is shown as "nothing".
            std::string opened = answer["opened"].is_null() ? "nothing" : answer["opened"].get<std::string>();
            tool.print(answer, "pressed " + answer["control"].get<std::string>() + ": performed " + answer["performed"].get<std::string>() +
                                   ", the system opened " + opened + "\n");
        };
    });

    // These are static so CLI11's bound references outlive this function. list and perform share
    // the same `extension` variable, which defaults to widget.
    static std::string extension = "widget", name;
    static std::vector<std::string> params;
    auto* intent = app.add_subcommand("intent", "List or perform the app intents an extension declares");
    intent->require_subcommand(1);
    auto* list = intent->add_subcommand("list", "What an extension declares to the system");
    list->add_option("--extension", extension, "widget or locked (default widget)")->check(CLI::IsMember({"widget", "locked"}));
    list->callback([&tool] {
        tool.action = [&tool] {
            auto answer = tool.context.launch(extensionExecutable(extension), ExtensionKit::Protocol::IntentsRequest{});
            nlohmann::json json = {{"extension", extension}, {"intents", answer["intents"]}};
            std::ostringstream text;
            for (const auto& i : answer["intents"]) {
                text << i["name"].get<std::string>() << ": \"" << i["title"].get<std::string>() << "\""
                     << " openAppWhenRun=" << i["openAppWhenRun"] << " isDiscoverable=" << i["isDiscoverable"] << "\n";
                for (const auto& p : i["parameters"])
                    text << "  parameter " << p["name"].get<std::string>() << " \"" << p["title"].get<std::string>()
                         << "\" supported " << p["supportedValues"].dump() << " value " << p["value"].dump() << "\n";
            }
            tool.print(json, text.str());
        };
    });
    auto* perform = intent->add_subcommand("perform", "Perform an intent as the system does, then what its result opens");
    perform->add_option("NAME", name, "The intent, e.g. URLLaunchAppIntent")->required();
    perform->add_option("--extension", extension, "widget or locked (default widget)")->check(CLI::IsMember({"widget", "locked"}));
    perform->add_option("--param", params, "A parameter as NAME=VALUE (repeatable)");
    perform->callback([&tool] {
        // Parameters are parsed in the callback, during command-line parsing, so a bad --param
        // fails as a validation error before any extension is launched. The split is at the first
        // '=': "url=a=b" gives url → "a=b", "x=" gives an empty value, and "=x" or "x" is refused.
        // A repeated name keeps its last value.
        std::map<std::string, std::string> values;
        for (const auto& p : params) {
            auto eq = p.find('=');
            if (eq == std::string::npos || eq == 0) throw CLI::ValidationError("--param", "expected NAME=VALUE, got " + p);
            values[p.substr(0, eq)] = p.substr(eq + 1);
        }
        // values is captured by copy; name and extension are read from the statics when the action
        // runs.
        tool.action = [&tool, values] {
            auto answer = tool.context.launch(extensionExecutable(extension), ExtensionKit::Protocol::PerformIntentRequest{name, values});
            answer["extension"] = extension;
            std::string opened = answer["opened"].is_null() ? "no URL" : answer["opened"].get<std::string>();
            // "openedApp" must be a boolean in the answer, or get<bool> throws.
            tool.print(answer, "performed " + name + " in the " + extension + " extension: the system opened " + opened +
                                   (answer["openedApp"].get<bool>() ? " (host app brought up)" : "") + "\n");
        };
    });
}

}  // namespace device
