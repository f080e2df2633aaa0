#pragma once
// Small words the tool says about counts and sizes, said one way everywhere (the page's script
// follows the same rules in `counted` and `memoryText`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// A count and its noun in English's rule: the singular for exactly one, the plural otherwise
// ("1 surface", "0 surfaces", "2 entries"). `many` defaults to the singular with an "s".
std::string counted(long long count, std::string_view one, std::string_view many = {});

// The word alone, as `counted` would choose it ("reload" or "reloads"; "differs" or "differ" for a verb).
std::string wordFor(long long count, std::string_view one, std::string_view many = {});

// An amount of memory: kB below one MB (a peak of a few hundred kilobytes is not "0 MB"), else MB
// to a tenth ("640 kB", "9.8 MB"); 1 kB and 1 MB are 1024 and 1024² bytes, as the limits are.
std::string memoryText(std::uint64_t bytes);

// The name among `names` that `given` most likely meant: a few typing slips away, or the start of it.
std::optional<std::string> closestName(const std::string& given, const std::vector<std::string>& names);

// Empty when `given` is one of `names`; else why not, with what was most likely meant and every name
// (`'systemMediun' is not a family; did you mean 'systemMedium'? (systemSmall, systemMedium)`).
// `what` is the thing named, with its article ("a family").
std::string notOneOf(const std::string& given, const std::vector<std::string>& names, const std::string& what);

}  // namespace device
