#include "client_identity.hpp"

#include "program_identity.hpp"

namespace kv {

bool has_client_file_name(std::string_view executable_name) { return has_file_name(executable_name, client_file_name); }

bool is_supervised_client(const ClientCandidate& candidate, const std::optional<std::string>& expected_key,
                          std::uint32_t console_session) {
    if (!expected_key) return true;
    return candidate.image_key && candidate.session && *candidate.session == console_session &&
           *candidate.image_key == *expected_key;
}

}  // namespace kv
