#pragma once
// Uniform type identifiers: the platform's table of the types the extensions meet, each with the
// types it conforms to and its file extensions.
#include <optional>
#include <string>
#include <vector>

namespace UniformTypeIdentifiers {

class UTType {
public:
    // None for an identifier the platform does not know.
    static std::optional<UTType> typeWithIdentifier(const std::string& identifier);
    // The type a file extension declares (case-insensitive); none for an unknown extension.
    static std::optional<UTType> typeWithFilenameExtension(const std::string& extension);

    static UTType rawImage() { return UTType("public.camera-raw-image"); }
    static UTType image() { return UTType("public.image"); }
    static UTType data() { return UTType("public.data"); }

    const std::string& identifier() const { return m_identifier; }
    // True for the type itself and every type it conforms to, directly or not.
    bool conformsTo(const UTType& other) const;
    std::vector<std::string> filenameExtensions() const;
    bool operator==(const UTType&) const = default;

private:
    explicit UTType(std::string identifier) : m_identifier(std::move(identifier)) {}
    std::string m_identifier;
};

}  // namespace UniformTypeIdentifiers
