/*
 * Declaring an intent type stores, under its name, two type-erased closures. One builds a fresh
 * instance and describes it, with IntentTraits filling in the defaults. The other builds a fresh
 * instance, sets the requested parameters by raw value, and performs it. Performing posts the work
 * to the main queue for a main-actor intent, or to a global queue otherwise. The caller then runs
 * the main queue until the work reports done. The outcome records the thread, any error, and
 * whether the result opened a URL.
 */
#pragma once
// The system's side of app intents: what a deliverable declares, and performing an intent on the
// right executor (the main thread for a main-actor intent, a worker otherwise), followed by the
// intent its result opens. Requests:
//   {"request":"intents"}
//   {"request":"performIntent","name":N,"params":{NAME:RAW_VALUE}}
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AppIntents/AppEnum.h"
#include "AppIntents/AppIntent.h"
#include "ExtensionKit/Protocol.h"
#include "dispatch/DispatchQueue.h"

namespace AppIntents {

// When error is set, only intent is meaningful: the intent was refused or its perform failed.
struct PerformOutcome {
    std::string intent;
    std::optional<std::string> openedURL;  // opened by the follow-up intent
    bool openedApp = false;
    bool performedOnMainThread = false;
    std::optional<std::string> followUpIntent;
    std::optional<std::string> error;
    ExtensionKit::Protocol::PerformIntentAnswer answer() const;
};

// A parameter of an intent, seen by raw values.
struct ParameterView {
    std::string name;
    std::string title;
    std::vector<std::string> supportedValues;
    std::optional<std::string> value;
    // Captures the parameter by reference, so a view must not outlive the intent instance
    // parametersOf read it from.
    std::function<bool(const std::string&)> set;
};

template <typename T>
std::vector<ParameterView> parametersOf(T& intent) {
    std::vector<ParameterView> result;
    // An intent without forEachParameter has no parameters, so any parameter named in a perform
    // request is refused.
    if constexpr (requires { intent.forEachParameter([](const char*, auto&) {}); }) {
        intent.forEachParameter([&](const char* name, auto& parameter) {
            result.push_back({name, parameter.title().localized(), parameter.supportedRawValues(), parameter.rawValue(),
                              [&parameter](const std::string& raw) { return parameter.setRawValue(raw); }});
        });
    }
    return result;
}

// Runs `perform` where the intent asks to run and completes what its result opens.
template <typename T>
PerformOutcome performIntent(const T& intent) {
    PerformOutcome outcome;
    outcome.intent = IntentTraits<T>::name();
    // Starts from openAppWhenRun; it is forced true later if the result opens a URL.
    outcome.openedApp = IntentTraits<T>::openAppWhenRun();
    std::optional<Foundation::Result<IntentResult>> result;
    bool onMain = false;
    auto work = [&] {
        onMain = dispatch::isMainThread();
        if constexpr (requires { intent.perform(); }) result.emplace(intent.perform());
        else result.emplace(IntentResult::result());  // an open intent's default perform opens the app
    };
    // run copies the shared flag but holds work, and through it result and onMain, by reference.
    // This is sound only because this function waits below until done is set.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto run = [&work, done] { work(); done->store(true); };
    // The traits value is a compile-time constant, so each intent type always uses the same queue.
    if (IntentTraits<T>::isMainActor) dispatch::DispatchQueue::main()->async(run);
    else dispatch::DispatchQueue::global()->async(run);
    // For a main-actor intent, running the main queue here is what executes the work. For a
    // worker, it keeps the main queue serviced until the worker sets done.
    dispatch::runMainUntil([&] { return done->load(); });
    outcome.performedOnMainThread = onMain;
    if (!result || !result->ok()) {
        // An empty result means the work never stored one.
        outcome.error = result ? result->error().localizedDescription : "the intent did not finish";
        return outcome;
    }
    // A result that opens a follow-up intent is reported as OpenURLIntent with the URL's
    // absoluteString, and the app counts as opened even if openAppWhenRun was false.
    if (const auto& follow = result->value().opensIntent) {
        outcome.followUpIntent = "OpenURLIntent";
        outcome.openedURL = follow->url.absoluteString();
        outcome.openedApp = true;
    }
    return outcome;
}

class IntentSystem {
public:
    static IntentSystem& shared();

    template <typename T>
    void declare() {
        // Declaring the same type twice adds a second entry under the same name, which lookups
        // never reach.
        Declared d;
        d.name = IntentTraits<T>::name();
        d.describe = [] {
            // T must be default-constructible. Each describe makes a new instance, so a
            // parameter's reported value is its option default.
            T intent;
            using Tr = IntentTraits<T>;
            ExtensionKit::Protocol::IntentDescription described;
            for (const auto& p : parametersOf(intent)) described.parameters.push_back({p.name, p.title, p.supportedValues, p.value});
            auto description = Tr::description();
            if (description) described.description = description->text.localized();
            described.name = Tr::name();
            described.title = Tr::title().localized();
            described.openAppWhenRun = Tr::openAppWhenRun();
            described.isDiscoverable = Tr::isDiscoverable();
            described.authenticationPolicy = policyName(Tr::authenticationPolicy());
            described.supportedModes = Tr::supportedModes();
            described.allowedExecutionTargets = Tr::allowedExecutionTargets();
            if (auto summary = Tr::parameterSummary()) described.parameterSummary = *summary;
            described.persistentIdentifier = Tr::persistentIdentifier();
            // The camera-capture tag is tested first, so a type carrying both tags is described as
            // CameraCaptureIntent.
            described.kind = Tr::isCameraCaptureIntent ? "CameraCaptureIntent" : Tr::isOpenIntent ? "OpenIntent" : "AppIntent";
            return described;
        };
        // Parameters are applied in map order, sorted by name. The first unknown name or
        // unsupported value returns a refusal and the intent is not performed. For example,
        // {"mode":"x"}, where x is not supported, gives "parameter mode takes one of its supported
        // values".
        d.perform = [](const std::map<std::string, std::string>& params) -> PerformOutcome {
            T intent;
            auto parameters = parametersOf(intent);
            for (const auto& param : params) {
                // Named copies: structured bindings cannot be captured by every compiler here.
                const std::string& name = param.first;
                const std::string& value = param.second;
                auto it = std::find_if(parameters.begin(), parameters.end(), [&](const ParameterView& p) { return p.name == name; });
                // Built on every pass but returned only when a parameter is refused.
                PerformOutcome refused;
                refused.intent = IntentTraits<T>::name();
                if (it == parameters.end()) { refused.error = "the intent has no parameter " + name; return refused; }
                if (!it->set(value)) {
                    refused.error = "parameter " + name + " takes one of its supported values";
                    return refused;
                }
            }
            return performIntent(intent);
        };
        m_declared.push_back(std::move(d));
    }

    std::vector<std::string> declaredNames() const;
    ExtensionKit::Protocol::IntentsAnswer describeAll() const;
    std::optional<PerformOutcome> perform(const std::string& name, const std::map<std::string, std::string>& params = {}) const;
    // Answers the intent requests: the answer or why not, and none for any other request.
    Foundation::Result<std::optional<nlohmann::json>> handle(const nlohmann::json& request) const;
    // Empties the registry, so a test can declare a fresh set.
    void clearForTesting() { m_declared.clear(); }

    static const char* policyName(IntentAuthenticationPolicy policy);

private:
    struct Declared {
        std::string name;
        std::function<ExtensionKit::Protocol::IntentDescription()> describe;
        std::function<PerformOutcome(const std::map<std::string, std::string>&)> perform;
    };
    std::vector<Declared> m_declared;
};

}  // namespace AppIntents
