#pragma once
// "VPRINTER ensure": the PDF-file printer "Kestrivon Printer", its port file and spool
// folder, created or repaired by a PowerShell script the service carries.
#include <string>
#include <string_view>

#include "data_folders.hpp"
#include "log_sink.hpp"
#include "result.hpp"

namespace kv {

extern const std::string_view virtual_printer_script;

// Makes the spool folder and sets its rights through its handle (logging a repair), then runs
// the script; returns its outcome word ("added", "repaired", "present") or the error.
Result<std::string> ensure_virtual_printer(const LogSink& log = [](std::string_view) {},
                                           const FolderSecurityAccess& security = system_folder_security());

// The job thread's body: ensure, then log the outcome.
void run_virtual_printer_job(const LogSink& log);

}  // namespace kv
