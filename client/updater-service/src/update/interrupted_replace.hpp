#pragma once
// Undoing what a replace left behind when its process died (a crash, a kill, a power cut):
// every file goes back to its old content unless its new copy was already renamed into place.
#include <filesystem>
#include <vector>

#include "file_replacement.hpp"
#include "log_sink.hpp"
#include "side_file_names.hpp"

namespace kv {

// For each destination among the side files: its new copy is removed; if the destination is
// missing, its newest backup is renamed back; every other backup is removed. One log line per
// repair, naming the file. Backups are never renamed over an existing file.
void repair_interrupted_replace(const std::vector<std::filesystem::path>& side_files, ReplaceFileSystem& files,
                                const LogSink& log);

}  // namespace kv
