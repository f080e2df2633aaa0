// The host app's side: its settings in the app group's suite, and the app group itself.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Foundation/PhoneStorage.h"
#include "Foundation/Unicode.h"
#include "Foundation/UserDefaults.h"
#include "PlistJSON.h"
#include "Tool.h"

namespace device {

namespace {

// Every settings command opens the suite here, so a phone without the app group fails with the
// same hint for each of them.
std::unique_ptr<Foundation::UserDefaults> openSuite() {
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) throw ToolError(std::string("the phone has no app group \"") + kAppGroup + "\" (quorvel appgroup create gives it back)");
    return suite;
}

// One "key = value" line of the text output, the value as compact JSON, so a string shows quoted:
// name = "x".
std::string line(const std::string& key, const nlohmann::json& value) { return key + " = " + value.dump() + "\n"; }

enum class Grant { appGroup, suite };
enum class Change { give, takeAway };

// The phone grants the app group (container and suite) and, separately, lets its suite open.
void setGrant(Grant grant, Change change) {
    // The whole configuration is read, one list is edited, and the whole configuration is written
    // back.
    Foundation::PhoneStorage phone(Foundation::ProcessInfo::processInfo().deviceDirectory);
    auto config = phone.configuration();
    // The suite is taken away by listing it as unavailable; the group by leaving it out of the grants.
    auto& list = grant == Grant::suite ? config.suitesUnavailable : config.appGroups;
    // For the suite, taking it away means listing it; for the group, giving it means listing it.
    const bool listed = grant == Grant::suite ? change == Change::takeAway : change == Change::give;
    // Every copy is removed first, so the name is listed at most once and repeating a command
    // changes nothing.
    list.erase(std::remove(list.begin(), list.end(), kAppGroup), list.end());
    if (listed) list.push_back(kAppGroup);
    if (auto saved = phone.saveConfiguration(config); !saved) throw ToolError("cannot write the phone's configuration: " + saved.error().localizedDescription);
}

}  // namespace

void addSettingsCommands(CLI::App& app, Tool& tool) {
    auto* settings = app.add_subcommand("settings", "Read and write the host app's settings in the app group's suite");
    // "settings" alone is a command-line error; exactly one of its subcommands must be named.
    settings->require_subcommand(1);

    settings->add_subcommand("show", "Show every key of the suite, and whether its file is damaged")->callback([&tool] {
        tool.action = [&tool] {
            auto suite = openSuite();
            // The file is read directly because this read also reports damage and its values,
            // which the suite object is not asked for.
            auto contents = Foundation::readSuiteFile(suite->path());
            if (!contents) throw ToolError("cannot read the suite: " + contents.error().localizedDescription);
            nlohmann::json values = nlohmann::json::object();
            std::string text;
            for (const auto& [key, value] : contents->values) {
                // A key that is not valid UTF-8 is shown through validUTF8 so the JSON document
                // can hold it.
                const std::string shownKey = Foundation::validUTF8(key);
                values[shownKey] = plistToJSON(value);
                text += line(shownKey, values[shownKey]);
            }
            // An empty suite still prints one line in text mode; the JSON keeps an empty values
            // object.
            if (text.empty()) text = "(no settings)\n";
            nlohmann::json json = {{"suite", kAppGroup}, {"values", values}};
            std::string header = std::string("suite ") + kAppGroup + "\n";
            if (contents->damage) {
                json["damaged"] = {{"path", suite->path()}, {"reason", *contents->damage}};
                header += "the suite's file is damaged (" + *contents->damage + "): it reads as empty, and the next write keeps it beside the suite as " +
                          std::filesystem::path(suite->path()).filename().string() + ".damaged-<time>\n";
            }
            // Earlier damaged copies are listed even when the current file reads fine.
            const auto copies = Foundation::damagedCopies(suite->path());
            json["damagedCopies"] = copies;
            for (const auto& copy : copies) header += "a damaged earlier file is kept at " + copy + "\n";
            tool.print(json, header + text);
        };
    });

    // Shared by get, set and unset: exactly one subcommand runs, so one static pair serves all
    // three.
    static std::string key, valueText;
    auto* get = settings->add_subcommand("get", "Show one key's value (null when absent)");
    get->add_option("KEY", key, "The settings key")->required();
    get->callback([&tool] {
        tool.action = [&tool] {
            auto value = openSuite()->objectForKey(key);
            // An absent key prints as JSON null.
            nlohmann::json json = value ? plistToJSON(*value) : nlohmann::json();
            const std::string shownKey = Foundation::validUTF8(key);
            tool.print({{"key", shownKey}, {"value", json}}, line(shownKey, json));
        };
    });

    auto* set = settings->add_subcommand("set", "Store a property-list value given as JSON, e.g. set kWidget_devices '[\"0.5\",\"1\",\"2\"]'");
    set->add_option("KEY", key, "The settings key")->required();
    set->add_option("JSON", valueText,
                    "The value as JSON; a date is {\"date\":SECONDS}, data is {\"data\":BASE64}; - reads it from standard input "
                    "(for values longer than a command line takes)")
        ->required();
    set->callback([&tool] {
        // "-" reads the whole of standard input, once, while the command line is parsed.
        if (valueText == "-") valueText.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        // Parsing without exceptions yields a discarded value on bad input, which is turned into a
        // command-line error rather than a tool failure.
        auto json = nlohmann::json::parse(valueText, nullptr, false);
        if (json.is_discarded()) throw CLI::ValidationError("JSON", "the value is not valid JSON in UTF-8 (strings need quotes: '\"2\"')");
        // The parsed value is captured by copy, so the action does not parse again.
        tool.action = [&tool, json] {
            // Stored exactly as given, or refused: a key the platform could not read back is never written.
            if (!Foundation::isValidUTF8(key)) throw ToolError("the key is not valid UTF-8; nothing was stored");
            auto value = plistFromJSON(json);
            if (!value) throw ToolError(value.error().localizedDescription + "; nothing was stored");
            if (auto stored = openSuite()->setObject(*value, key); !stored) throw ToolError(stored.error().localizedDescription);
            // The key passed the UTF-8 check above, so it prints as given.
            tool.print({{"key", key}, {"value", json}}, "set " + line(key, json));
        };
    });

    auto* unset = settings->add_subcommand("unset", "Remove a key from the suite");
    unset->add_option("KEY", key, "The settings key")->required();
    unset->callback([&tool] {
        tool.action = [&tool] {
            // The shown key goes through validUTF8 because unset makes no UTF-8 check of its own.
            if (auto removed = openSuite()->removeObjectForKey(key); !removed) throw ToolError(removed.error().localizedDescription);
            tool.print({{"key", Foundation::validUTF8(key)}, {"value", nullptr}}, "removed " + Foundation::validUTF8(key) + "\n");
        };
    });

    auto* group = app.add_subcommand("appgroup", "Take the app group away from the phone or give it back (its data is kept)");
    group->require_subcommand(1);
    static bool suiteOnly = false;
    auto* remove = group->add_subcommand("remove", "No shared container and no suite: what a build without the entitlement sees");
    remove->add_flag("--suite-only", suiteOnly, "Keep the container but make the settings suite fail to open");
    remove->callback([&tool] {
        tool.action = [&tool] {
            // --suite-only keeps the group's grant and only lists the suite as unavailable.
            setGrant(suiteOnly ? Grant::suite : Grant::appGroup, Change::takeAway);
            tool.print({{"appGroup", kAppGroup}, {"present", false}, {"suiteOnly", suiteOnly}},
                       std::string("app group ") + kAppGroup + (suiteOnly ? ": suite made unavailable\n" : " removed\n"));
        };
    });
    group->add_subcommand("create", "Give the app group back, with the settings and files it had")->callback([&tool] {
        tool.action = [&tool] {
            // Both grants are given back, so create undoes either form of remove.
            setGrant(Grant::appGroup, Change::give);
            setGrant(Grant::suite, Change::give);
            tool.print({{"appGroup", kAppGroup}, {"present", true}}, std::string("app group ") + kAppGroup + " present\n");
        };
    });
}

}  // namespace device
