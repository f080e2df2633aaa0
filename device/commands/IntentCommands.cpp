// The control and the intents the extensions declare.
#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <sstream>

#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "kit/Words.h"

namespace device {

namespace {

using extensions::IntentExtension;

// This run's intent options.
struct IntentOptions {
    std::string extension = "widget";
    std::string name;
    std::vector<std::string> params;
};

IntentExtension intentExtension(const std::string& name) { return name == "locked" ? IntentExtension::locked : IntentExtension::widget; }

}  // namespace

void addIntentCommands(CLI::App& app, Tool& tool) {
    auto* control = app.add_subcommand("control", "Use the widget extension's control");
    control->require_subcommand(1);
    control->add_subcommand("press", "Press the control as Control Center does")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            const auto answer = TRY(extensions::pressControl(tool.context));
            tool.print(answer, "pressed " + answer.control + ": performed " + answer.performed + ", the system opened " +
                                   answer.opened.value_or("nothing") + "\n");
            return {};
        };
    });

    auto options = std::make_shared<IntentOptions>();
    auto* intent = app.add_subcommand("intent", "List or perform the app intents an extension declares");
    intent->require_subcommand(1);
    auto* list = intent->add_subcommand("list", "What an extension declares to the system");
    list->add_option("--extension", options->extension, "widget or locked (default widget)")->check([](const std::string& text) { return notOneOf(text, {"widget", "locked"}, "an extension"); });
    list->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            const auto answer = TRY(extensions::intents(tool.context, intentExtension(options->extension)));
            nlohmann::json json = {{"extension", options->extension}, {"intents", answer.intents}};
            std::ostringstream text;
            for (const auto& i : answer.intents) {
                // Values as JSON writes them, as the list has always shown them.
                text << i.name << ": \"" << i.title << "\"" << " openAppWhenRun=" << nlohmann::json(i.openAppWhenRun)
                     << " isDiscoverable=" << nlohmann::json(i.isDiscoverable) << "\n";
                for (const auto& p : i.parameters)
                    text << "  parameter " << p.name << " \"" << p.title << "\" supported " << nlohmann::json(p.supportedValues).dump() << " value "
                         << nlohmann::json(p.value).dump() << "\n";
            }
            tool.print(json, text.str());
            return {};
        };
    });
    auto* perform = intent->add_subcommand("perform", "Perform an intent as the system does, then what its result opens");
    perform->add_option("NAME", options->name, "The intent, e.g. URLLaunchAppIntent")->required();
    perform->add_option("--extension", options->extension, "widget or locked (default widget)")->check([](const std::string& text) { return notOneOf(text, {"widget", "locked"}, "an extension"); });
    perform->add_option("--param", options->params, "A parameter as NAME=VALUE (repeatable)");
    perform->callback([&tool, options] {
        std::map<std::string, std::string> values;
        for (const auto& p : options->params) {
            auto eq = p.find('=');
            if (eq == std::string::npos || eq == 0) throw CLI::ValidationError("--param", "expected NAME=VALUE, got " + p);
            values[p.substr(0, eq)] = p.substr(eq + 1);
        }
        tool.action = [&tool, options, values]() -> Result<void> {
            const auto answer =
                TRY(extensions::performIntent(tool.context, intentExtension(options->extension), {options->name, values}));
            nlohmann::json json = answer;
            json["extension"] = options->extension;
            tool.print(json, "performed " + options->name + " in the " + options->extension + " extension: the system opened " +
                                 answer.opened.value_or("no URL") + (answer.openedApp ? " (host app brought up)" : "") + "\n");
            return {};
        };
    });
}

}  // namespace device
