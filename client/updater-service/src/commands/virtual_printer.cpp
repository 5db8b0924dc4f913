#include "virtual_printer.hpp"

#include <chrono>

#include "child_process.hpp"
#include "data_folders.hpp"
#include "data_paths.hpp"
#include "ensure_job_rules.hpp"
#include "file_io.hpp"
#include "link_safe_files.hpp"

namespace kv {

using namespace std::chrono_literals;

// Stops at the first failing cmdlet. The spool folder and its rights are made by the service
// itself, through a handle, before the script runs.
const std::string_view virtual_printer_script = R"PS($ErrorActionPreference = 'Stop'
$name = $env:KV_VP_NAME
$dir = $env:KV_VP_DIR
$port = Join-Path $dir $env:KV_VP_FILE
$driver = 'Microsoft Print To PDF'
if (-not (Get-PrinterDriver -Name $driver -ErrorAction SilentlyContinue)) {
    try { Enable-WindowsOptionalFeature -Online -FeatureName 'Printing-PrintToPDFServices-Features' -All -NoRestart | Out-Null } catch { }
    if (-not (Get-PrinterDriver -Name $driver -ErrorAction SilentlyContinue)) { throw 'Microsoft Print To PDF driver is not available' }
}
if (-not (Get-PrinterPort -Name $port -ErrorAction SilentlyContinue)) { Add-PrinterPort -Name $port }
$printer = Get-Printer -Name $name -ErrorAction SilentlyContinue
if (-not $printer) {
    Add-Printer -Name $name -DriverName $driver -PortName $port
    $outcome = 'added'
} elseif ($printer.PortName -ne $port -or $printer.DriverName -ne $driver) {
    Set-Printer -Name $name -DriverName $driver -PortName $port
    $outcome = 'repaired'
} else {
    $outcome = 'present'
}
& rundll32.exe printui.dll,PrintUIEntry /Xs /n $name attributes +queued +keepprintedjobs
Write-Output $outcome
)PS";

Result<std::string> ensure_virtual_printer(const LogSink& log, const FolderSecurityAccess& security) {
    // The rights are set on the held folder itself, never pushed into what users made inside
    // it: a junction planted there would carry them to whatever it points to.
    const std::filesystem::path spool = print_spool_folder();
    if (Status safe = refuse_linked_folders({spool.parent_path(), spool}); !safe) return fail(safe.error());
    if (Status made = create_folders(spool.parent_path()); !made) return fail(made.error());
    if (Status secured = secure_data_folder(spool, print_spool_folder_sddl, log, security); !secured) {
        log(secured.error());
        return fail("spool directory access list could not be set");
    }
    ChildRun run;
    run.program = (system_directory() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe").wstring();
    run.arguments = {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command",
                     std::wstring(virtual_printer_script.begin(), virtual_printer_script.end())};
    run.console = ChildConsole::hidden;
    run.capture_output = true;
    run.capture_error = true;
    run.time_limit = ChildTimeLimit{180s, 200ms, 0ms};
    run.environment = {{L"KV_VP_NAME", L"Kestrivon Printer"},
                       {L"KV_VP_DIR", spool.wstring()},
                       {L"KV_VP_FILE", L"job.pdf"}};
    auto started = start_child(run);
    if (!started) return fail("powershell did not start: " + started.error());
    // A failed wait or output read is reported as the system says it, without the prefix.
    const auto ran = started->finish();
    if (!ran) return fail(ran.error());
    if (ran->timed_out) return fail("did not finish in 180 s");
    return interpret_powershell_result(ran->exit_code, ran->output, ran->error_output);
}

void run_virtual_printer_job(const LogSink& log) {
    const auto outcome = ensure_virtual_printer(log);
    log(outcome ? "virtual printer ensure ok: " + *outcome : "virtual printer ensure failed: " + outcome.error());
}

}  // namespace kv
