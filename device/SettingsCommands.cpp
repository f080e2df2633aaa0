// The host app's side: its settings in the app group's suite, and the app group itself.
#include <algorithm>
#include <sstream>

#include "Foundation/PhoneStorage.h"
#include "Foundation/UserDefaults.h"
#include "PlistJSON.h"
#include "Tool.h"

namespace device {

namespace {

std::unique_ptr<Foundation::UserDefaults> openSuite() {
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) throw ToolError(std::string("the phone has no app group \"") + kAppGroup + "\" (quorvel appgroup create gives it back)");
    return suite;
}

std::string line(const std::string& key, const nlohmann::json& value) { return key + " = " + value.dump() + "\n"; }

enum class Grant { appGroup, suite };
enum class Change { give, takeAway };

// The phone grants the app group (container and suite) and, separately, lets its suite open.
void setGrant(Grant grant, Change change) {
    Foundation::PhoneStorage phone(Foundation::ProcessInfo::processInfo().deviceDirectory);
    auto config = phone.configuration();
    // The suite is taken away by listing it as unavailable; the group by leaving it out of the grants.
    auto& list = grant == Grant::suite ? config.suitesUnavailable : config.appGroups;
    const bool listed = grant == Grant::suite ? change == Change::takeAway : change == Change::give;
    list.erase(std::remove(list.begin(), list.end(), kAppGroup), list.end());
    if (listed) list.push_back(kAppGroup);
    if (!phone.saveConfiguration(config)) throw ToolError("cannot write the phone's configuration");
}

}  // namespace

void addSettingsCommands(CLI::App& app, Tool& tool) {
    auto* settings = app.add_subcommand("settings", "Read and write the host app's settings in the app group's suite");
    settings->require_subcommand(1);

    settings->add_subcommand("show", "Show every key of the suite")->callback([&tool] {
        tool.action = [&tool] {
            auto suite = openSuite();
            nlohmann::json values = nlohmann::json::object();
            std::string text;
            for (const auto& [key, value] : suite->dictionaryRepresentation()) {
                values[key] = plistToJSON(value);
                text += line(key, values[key]);
            }
            if (text.empty()) text = "(no settings)\n";
            tool.print({{"suite", kAppGroup}, {"values", values}}, std::string("suite ") + kAppGroup + "\n" + text);
        };
    });

    static std::string key, valueText;
    auto* get = settings->add_subcommand("get", "Show one key's value (null when absent)");
    get->add_option("KEY", key, "The settings key")->required();
    get->callback([&tool] {
        tool.action = [&tool] {
            auto value = openSuite()->objectForKey(key);
            nlohmann::json json = value ? plistToJSON(*value) : nlohmann::json();
            tool.print({{"key", key}, {"value", json}}, line(key, json));
        };
    });

    auto* set = settings->add_subcommand("set", "Store a property-list value given as JSON, e.g. set kWidget_devices '[\"0.5\",\"1\",\"2\"]'");
    set->add_option("KEY", key, "The settings key")->required();
    set->add_option("JSON", valueText, "The value as JSON; a date is {\"date\":SECONDS}, data is {\"data\":BASE64}")->required();
    set->callback([&tool] {
        auto json = nlohmann::json::parse(valueText, nullptr, false);
        if (json.is_discarded()) throw CLI::ValidationError("JSON", "the value is not valid JSON (strings need quotes: '\"2\"')");
        std::string error;
        auto value = plistFromJSON(json, error);
        if (!value) throw CLI::ValidationError("JSON", error);
        tool.action = [&tool, value = *value, json] {
            if (auto failure = openSuite()->setObject(value, key)) throw ToolError(failure->localizedDescription);
            tool.print({{"key", key}, {"value", json}}, "set " + line(key, json));
        };
    });

    auto* unset = settings->add_subcommand("unset", "Remove a key from the suite");
    unset->add_option("KEY", key, "The settings key")->required();
    unset->callback([&tool] {
        tool.action = [&tool] {
            if (auto failure = openSuite()->removeObjectForKey(key)) throw ToolError(failure->localizedDescription);
            tool.print({{"key", key}, {"value", nullptr}}, "removed " + key + "\n");
        };
    });

    auto* group = app.add_subcommand("appgroup", "Take the app group away from the phone or give it back (its data is kept)");
    group->require_subcommand(1);
    static bool suiteOnly = false;
    auto* remove = group->add_subcommand("remove", "No shared container and no suite: what a build without the entitlement sees");
    remove->add_flag("--suite-only", suiteOnly, "Keep the container but make the settings suite fail to open");
    remove->callback([&tool] {
        tool.action = [&tool] {
            setGrant(suiteOnly ? Grant::suite : Grant::appGroup, Change::takeAway);
            tool.print({{"appGroup", kAppGroup}, {"present", false}, {"suiteOnly", suiteOnly}},
                       std::string("app group ") + kAppGroup + (suiteOnly ? ": suite made unavailable\n" : " removed\n"));
        };
    });
    group->add_subcommand("create", "Give the app group back, with the settings and files it had")->callback([&tool] {
        tool.action = [&tool] {
            setGrant(Grant::appGroup, Change::give);
            setGrant(Grant::suite, Change::give);
            tool.print({{"appGroup", kAppGroup}, {"present", true}}, std::string("app group ") + kAppGroup + " present\n");
        };
    });
}

}  // namespace device
