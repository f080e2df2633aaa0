#pragma once
// Expected failures travel as values; programmer errors abort through VERIFY.
//
//   Result<Bytes> read(...);                 // a value or the Error that explains why not
//   Result<void> write(...);                 // success, or the Error
//   auto bytes = TRY(read(path));            // returns the error early from the enclosing function
#include <cstdio>
#include <cstdlib>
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

// Evaluates a Result; on failure returns its Error from the enclosing function, otherwise gives
// the value (nothing for Result<void>).
#define TRY(expression)                                        \
    ({                                                         \
        auto _try_result = (expression);                       \
        if (!_try_result.ok()) return _try_result.error();     \
        std::move(_try_result).release();                      \
    })

namespace Foundation {

// The stand-in for NSError: a domain, a code and the text a person can read.
struct Error {
    std::string domain = "NSCocoaErrorDomain";
    int code = 0;
    std::string localizedDescription;
    int posixCode = 0;  // the errno behind it, when a system call failed

    static Error withDescription(std::string text, int code = 0) {
        Error error;
        error.code = code;
        error.localizedDescription = std::move(text);
        return error;
    }
};

Error posixError(int err, const std::string& what);

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}
    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { VERIFY(ok()); return std::get<0>(m_value); }
    const T& value() const { VERIFY(ok()); return std::get<0>(m_value); }
    const Error& error() const { VERIFY(!ok()); return std::get<1>(m_value); }
    T release() && { VERIFY(ok()); return std::move(std::get<0>(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

private:
    std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { VERIFY(m_failed); return m_error; }
    void release() && {}

private:
    Error m_error;
    bool m_failed = false;
};

}  // namespace Foundation
