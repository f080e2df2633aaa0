#pragma once
// App enums and intent parameters.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppIntents/AppIntent.h"

namespace AppIntents {

// An app enum E gives: `static std::vector<E> allCases()`, `std::string rawValue() const`,
// `static std::optional<E> fromRawValue(const std::string&)`,
// `static const TypeDisplayRepresentation& typeDisplayRepresentation()` and
// `static const std::map<E, DisplayRepresentation>& caseDisplayRepresentations()`.
template <typename E>
concept AppEnum = requires(const E& value, const std::string& raw) {
    { E::allCases() } -> std::convertible_to<std::vector<E>>;
    { value.rawValue() } -> std::convertible_to<std::string>;
    { E::fromRawValue(raw) } -> std::convertible_to<std::optional<E>>;
    E::typeDisplayRepresentation();
    E::caseDisplayRepresentations();
};

struct IntentDialog {
    std::string text;
};

template <AppEnum E>
class IntentParameter {
public:
    struct Options {
        std::optional<IntentDescription> description;
        std::optional<E> defaultValue;
        std::optional<IntentDialog> requestValueDialog;
        std::optional<IntentDialog> disambiguationDialog;
        InputConnectionBehavior inputConnectionBehavior = InputConnectionBehavior::defaultBehavior;
        std::optional<std::vector<E>> supportedValues;
    };

    IntentParameter(LocalizedStringResource title, Options options)
        : m_title(std::move(title)), m_options(std::move(options)), m_value(m_options.defaultValue) {}

    const LocalizedStringResource& title() const { return m_title; }
    const Options& options() const { return m_options; }
    std::vector<E> supportedValues() const { return m_options.supportedValues.value_or(E::allCases()); }
    const std::optional<E>& wrappedValue() const { return m_value; }
    std::optional<E>& wrappedValue() { return m_value; }
    void setWrappedValue(std::optional<E> value) { m_value = std::move(value); }

    // What the system lists and sets, by raw value.
    std::vector<std::string> supportedRawValues() const {
        std::vector<std::string> raw;
        for (const auto& value : supportedValues()) raw.push_back(value.rawValue());
        return raw;
    }
    std::optional<std::string> rawValue() const { return m_value ? std::optional(m_value->rawValue()) : std::nullopt; }
    // False when the value is not one of the supported ones; the parameter then keeps its value.
    bool setRawValue(const std::string& raw) {
        auto value = E::fromRawValue(raw);
        if (!value) return false;
        for (const auto& supported : supportedValues())
            if (supported == *value) { m_value = value; return true; }
        return false;
    }

private:
    LocalizedStringResource m_title;
    Options m_options;
    std::optional<E> m_value;
};

}  // namespace AppIntents
