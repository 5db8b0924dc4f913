#include "service_log.hpp"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>

#include "data_paths.hpp"
#include "file_io.hpp"
#include "link_safe_files.hpp"
#include "log_line.hpp"
#include "log_policy.hpp"
#include "unique_resource.hpp"
#include "updates_layout.hpp"
#include "win_error.hpp"

namespace kv {
namespace {

std::string stamped_line(std::string_view message) {
    return format_log_line(unix_seconds(std::chrono::system_clock::now()), message);
}

// The log and last-error.txt lie on the customer's side: never written through a link, and
// not at all below a data folder that is a link.
bool folders_are_ours(const std::filesystem::path& file) {
    const std::filesystem::path root = data_root();
    if (!refuse_linked_folders({root.parent_path(), root, file.parent_path()})) return false;
    return static_cast<bool>(create_folders(file.parent_path()));
}

// The log stays open from its first line for as long as the process writes to the same file.
// Customers may read it, but can neither hold it for themselves (an open that does not share
// writing fails while ours is open), nor pause us with an oplock (we never open it again to
// write a line), nor delete or rename it. Other processes of ours (the verbs) append through
// their own handles.
class HeldLog {
public:
    void append(const std::filesystem::path& file, const std::string& line) {
        if (!folders_are_ours(file)) return;
        if (handle_ && (path_ != file || !still_named())) handle_.reset();
        if (!handle_ && !open(file)) return;
        // Rotated before a line would take it past its size: the older half is kept as
        // updater-service.log.1, so the log never takes more than about twice that size.
        LARGE_INTEGER size{};
        if (GetFileSizeEx(handle_.get(), &size) && log_needs_rotation(static_cast<std::uint64_t>(size.QuadPart), line.size())) {
            handle_.reset();
            std::filesystem::path older = file;
            older += L".1";
            (void)rename_file_no_follow(file, older);
            if (!open(file)) return;
        }
        DWORD written = 0;
        if (!WriteFile(handle_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size()) {
            handle_.reset();  // opened afresh for the next line
        }
    }

private:
    bool open(const std::filesystem::path& file) {
        // Shared with readers and with the other processes of ours that append, never with a
        // delete or rename: while the service runs, nobody can take its log away.
        auto opened = open_append_no_follow(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!opened) return false;
        handle_ = std::move(opened).value();
        path_ = file;
        return true;
    }
    // Deleted (by an administrator, or a test): the name has to be opened again. Looked at
    // through our handle only, so no open of the name can be held up by a customer's oplock.
    bool still_named() const {
        FILE_STANDARD_INFO info{};
        if (GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &info, sizeof(info))) {
            return info.NumberOfLinks > 0 && !info.DeletePending;
        }
        BY_HANDLE_FILE_INFORMATION held{};
        return GetFileInformationByHandle(handle_.get(), &held) && held.nNumberOfLinks > 0;
    }

    UniqueFileHandle handle_;
    std::filesystem::path path_;
};

void replace_content(const std::filesystem::path& file, const std::string& content) {
    if (folders_are_ours(file)) (void)write_file_no_follow(file, content);
}

}  // namespace

void service_log(std::string_view message) {
    // The threads of this process take turns on the one handle.
    static std::mutex turns;
    static LogRateLimiter repeats;
    static HeldLog log;
    std::lock_guard lock(turns);
    try {
        const std::filesystem::path file = logs_dir() / L"updater-service.log";
        for (const std::string& text : repeats.admit(log_safe_message(message), std::chrono::steady_clock::now())) {
            log.append(file, stamped_line(text));
        }
    } catch (...) {
        // A line that cannot even be built (no memory) is lost like one that cannot be written.
    }
}

void record_last_error(std::string_view message) {
    service_log(message);
    try {
        replace_content(updates_dir() / last_error_file_name, stamped_line(log_safe_message(message)));
    } catch (...) {
    }
}

}  // namespace kv
