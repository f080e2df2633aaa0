#include "phone/Tool.h"

#include <iostream>

namespace device {

void Tool::print(const nlohmann::json& json, const std::string& text) const {
    if (context.json) std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    else std::cout << text << std::flush;
}

void Tool::note(const std::string& text) const {
    if (quiet) return;
    if (!context.json) std::cout << text << std::endl;
    else std::cerr << text << std::endl;
}

}  // namespace device
