/*
 * Implements the runtime half of intents: localized resources that count how many are built, the
 * process-wide registry, and its request handling. handle() sorts a request by kind. "intents"
 * describes every declared intent, in declaration order. "performIntent" finds the intent by name,
 * applies its parameters and runs it. Any other kind gets an ok result with no answer.
 */
#include <algorithm>
#include <atomic>

#include "AppIntents/IntentSystem.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Bundle.h"

namespace AppIntents {

namespace {
std::atomic<long> g_constructions{0};
}

LocalizedStringResource::LocalizedStringResource(std::string keyAndValue)
    : m_key(keyAndValue), m_defaultValue(std::move(keyAndValue)) {
    ++g_constructions;
}

LocalizedStringResource::LocalizedStringResource(std::string key, std::string defaultValue)
    : m_key(std::move(key)), m_defaultValue(std::move(defaultValue)) {
    ++g_constructions;
}

std::string LocalizedStringResource::localized() const {
    return Foundation::Bundle::mainBundle().localizedString(m_key, m_defaultValue);
}

long LocalizedStringResource::constructions() { return g_constructions.load(); }

ExtensionKit::Protocol::PerformIntentAnswer PerformOutcome::answer() const {
    // openedURL goes both into the top-level fields and into the nested part alongside the thread
    // and follow-up facts.
    return {intent, openedURL, openedApp, {performedOnMainThread, followUpIntent, openedURL}};
}

IntentSystem& IntentSystem::shared() {
    // Function-local static: built on the first call, with thread-safe initialisation.
    static IntentSystem system;
    return system;
}

const char* IntentSystem::policyName(IntentAuthenticationPolicy policy) {
    switch (policy) {
    case IntentAuthenticationPolicy::alwaysAllowed: return "alwaysAllowed";
    case IntentAuthenticationPolicy::requiresAuthentication: return "requiresAuthentication";
    case IntentAuthenticationPolicy::requiresLocalDeviceAuthentication: return "requiresLocalDeviceAuthentication";
    }
    // Reached only by a value outside the named enumerators.
    return "alwaysAllowed";
}

std::vector<std::string> IntentSystem::declaredNames() const {
    std::vector<std::string> names;
    for (const auto& d : m_declared) names.push_back(d.name);
    return names;
}

ExtensionKit::Protocol::IntentsAnswer IntentSystem::describeAll() const {
    ExtensionKit::Protocol::IntentsAnswer answer;
    for (const auto& d : m_declared) answer.intents.push_back(d.describe());
    return answer;
}

std::optional<PerformOutcome> IntentSystem::perform(const std::string& name, const std::map<std::string, std::string>& params) const {
    // Linear scan; if a name was declared twice, the first declaration answers.
    for (const auto& d : m_declared)
        if (d.name == name) return d.perform(params);
    return std::nullopt;
}

Foundation::Result<std::optional<nlohmann::json>> IntentSystem::handle(const nlohmann::json& request) const {
    namespace Protocol = ExtensionKit::Protocol;
    using Answer = std::optional<nlohmann::json>;
    const auto kind = TRY(Protocol::requestKind(request));
    if (kind == Protocol::RequestKind::intents) return Answer(describeAll());
    // Not an intent request: ok, but no answer.
    if (kind != Protocol::RequestKind::performIntent) return Answer();
    const auto asked = TRY(Protocol::decode<Protocol::PerformIntentRequest>(request));
    auto outcome = perform(asked.name, asked.params);
    // The asked name is cut to 60 characters, so a 500-character name still gives a short error.
    if (!outcome) return Foundation::Error::withDescription("this extension declares no intent named " + asked.name.substr(0, 60));
    // A refused parameter or a failed perform becomes an error, not an answer.
    if (outcome->error) return Foundation::Error::withDescription(*outcome->error);
    return Answer(outcome->answer());
}

}  // namespace AppIntents
