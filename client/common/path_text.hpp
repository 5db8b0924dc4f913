#pragma once
// A path as UTF-8 text, for log lines, error texts and comparisons: the one conversion.
#include <filesystem>
#include <string>

namespace kv {

// Lossy on Windows: each unpaired UTF-16 surrogate becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace kv
