#include "watchdog_arguments.hpp"

#include <limits>

#include "decimal_text.hpp"

namespace kv {

std::optional<std::uint64_t> parse_handle_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto value = parse_digits(text);
    if (value == 0u) return std::nullopt;
    return value;
}

WatchdogArguments parse_watchdog_arguments(const std::vector<std::string>& arguments) {
    WatchdogArguments parsed;
    for (const std::string_view argument : arguments) {
        if (argument.starts_with(service_pipe_option)) {
            if (auto value = parse_handle_value(argument.substr(service_pipe_option.size()))) parsed.service_pipe = value;
        } else if (argument.starts_with(service_heartbeat_option)) {
            if (auto value = parse_handle_value(argument.substr(service_heartbeat_option.size()))) {
                parsed.service_heartbeat = value;
            }
        } else if (argument == kiosk_resume_option) {
            parsed.kiosk_resume = true;
        }
    }
    return parsed;
}

}  // namespace kv
