#include "path_text.hpp"

#ifdef _WIN32
#include "win_text.hpp"
#endif

namespace kv {

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return narrow(path.native());
#else
    return path.native();
#endif
}

}  // namespace kv
