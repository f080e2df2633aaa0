#pragma once
// URLs as the platform parses them: absolute or relative references, percent-escapes checked,
// anything with characters a URL cannot hold refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Foundation {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

// Whether a file URL names a folder (its path ends in "/") or a file.
enum class PathKind { file, directory };

class URL {
public:
    // Gives none for malformed text, as URL(string:) does.
    static std::optional<URL> fromString(std::string_view text);
    static URL fileURLWithPath(const std::string& path, PathKind kind = PathKind::file);

    const std::string& scheme() const { return m_scheme; }
    const std::optional<std::string>& host() const { return m_host; }
    // The path with percent-escapes decoded.
    std::string path() const;
    const std::optional<std::string>& query() const { return m_query; }
    std::vector<URLQueryItem> queryItems() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    bool isFileURL() const { return m_scheme == "file"; }
    bool hasDirectoryPath() const { return !m_path.empty() && m_path.back() == '/'; }

    URL appendingPathComponent(const std::string& component, PathKind kind = PathKind::file) const;
    std::string absoluteString() const;

    bool operator==(const URL& other) const { return absoluteString() == other.absoluteString(); }

private:
    std::string m_scheme;
    std::optional<std::string> m_host;  // with user info and port as written
    std::string m_path;                 // percent-encoded, as written
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

std::string percentDecode(std::string_view text);
// The extension of a file name with the platform's rules: after the last dot, never a leading one.
std::string pathExtensionOf(const std::string& fileName);

}  // namespace Foundation
