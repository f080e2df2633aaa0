#pragma once
// Expected failures travel as values; programmer errors abort through VERIFY.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#define VERIFY(cond)                                                                 \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "VERIFY failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace Foundation {

// The stand-in for NSError: a domain, a code and the text a person can read.
struct Error {
    std::string domain = "NSCocoaErrorDomain";
    int code = 0;
    std::string localizedDescription;
};

Error posixError(int err, const std::string& what);

template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}
    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { VERIFY(ok()); return std::get<0>(m_value); }
    const T& value() const { VERIFY(ok()); return std::get<0>(m_value); }
    const Error& error() const { VERIFY(!ok()); return std::get<1>(m_value); }
    T* operator->() { return &value(); }
    T& operator*() { return value(); }

private:
    std::variant<T, Error> m_value;
};

// A result with no value: success, or the failure that explains why not.
using Status = std::optional<Error>;

}  // namespace Foundation
