#pragma once
// App intents as the system reads them. An intent is a value type; what it declares is read
// through IntentTraits, which gives the platform's default for every requirement it leaves out:
//
//   struct MyIntent {
//       static constexpr const char* intentName = "MyIntent";
//       static const LocalizedStringResource& title();     // required
//       static constexpr bool openAppWhenRun = true;        // optional requirements...
//       Foundation::Result<IntentResult> perform() const;  // or none, for an OpenIntent
//   };
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/URL.h"

namespace AppIntents {

// A text to localise, with its key and the value shown when no translation exists.
class LocalizedStringResource {
public:
    explicit LocalizedStringResource(std::string keyAndValue);
    LocalizedStringResource(std::string key, std::string defaultValue);
    const std::string& key() const { return m_key; }
    const std::string& defaultValue() const { return m_defaultValue; }
    std::string localized() const;
    // How many resources the process has made; lets tests see that a title is built once.
    static long constructions();

private:
    std::string m_key;
    std::string m_defaultValue;
};

struct DisplayRepresentation {
    LocalizedStringResource title;
};
struct TypeDisplayRepresentation {
    LocalizedStringResource name;
};
struct IntentDescription {
    LocalizedStringResource text;
};

enum class IntentAuthenticationPolicy { alwaysAllowed, requiresAuthentication, requiresLocalDeviceAuthentication };
enum class InputConnectionBehavior { defaultBehavior, connectToPreviousIntentResult };

// The follow-up intent that makes the system open a URL.
struct OpenURLIntent {
    Foundation::URL url;
    explicit OpenURLIntent(Foundation::URL u) : url(std::move(u)) {}
};

struct IntentResult {
    std::optional<OpenURLIntent> opensIntent;
    static IntentResult result() { return {}; }
    static IntentResult result(OpenURLIntent intent) { return {std::move(intent)}; }
};

// Marks intent types that the system treats as open intents (openAppWhenRun defaults to true
// and perform to "open the app").
struct OpenIntentTag {};
struct CameraCaptureIntentTag {};

template <typename T>
struct IntentTraits {
    static std::string name() { return T::intentName; }
    static const LocalizedStringResource& title() { return T::title(); }
    static constexpr bool isOpenIntent = std::is_base_of_v<OpenIntentTag, T>;
    static constexpr bool isCameraCaptureIntent = std::is_base_of_v<CameraCaptureIntentTag, T>;
    static std::optional<IntentDescription> description() {
        if constexpr (requires { T::description(); }) return T::description();
        else return std::nullopt;
    }
    static bool openAppWhenRun() {
        if constexpr (requires { T::openAppWhenRun; }) return T::openAppWhenRun;
        else return isOpenIntent;
    }
    static bool isDiscoverable() {
        if constexpr (requires { T::isDiscoverable; }) return T::isDiscoverable;
        else return true;
    }
    static IntentAuthenticationPolicy authenticationPolicy() {
        if constexpr (requires { T::authenticationPolicy; }) return T::authenticationPolicy;
        else return IntentAuthenticationPolicy::alwaysAllowed;
    }
    static std::string supportedModes() {
        if constexpr (requires { T::supportedModes; }) return T::supportedModes;
        else return openAppWhenRun() ? "foreground" : "background";
    }
    static std::vector<std::string> allowedExecutionTargets() {
        if constexpr (requires { T::allowedExecutionTargets(); }) return T::allowedExecutionTargets();
        else return {"main", "extension"};
    }
    static std::optional<std::string> parameterSummary() {
        if constexpr (requires { T::parameterSummary(); }) return T::parameterSummary();
        else return std::nullopt;
    }
    static std::string persistentIdentifier() {
        if constexpr (requires { T::persistentIdentifier; }) return T::persistentIdentifier;
        else return name();
    }
    // Intents isolated to the main actor are performed on the main thread.
    static constexpr bool isMainActor = [] {
        if constexpr (requires { T::isMainActor; }) return T::isMainActor;
        else return false;
    }();
};

}  // namespace AppIntents
