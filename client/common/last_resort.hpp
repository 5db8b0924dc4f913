#pragma once
// The last line of defence around one duty of a loop: whatever escapes it (std::bad_alloc from
// an input nobody foresaw, a bug) is logged and the loop goes on. Errors are values everywhere
// else; this only keeps one bad pass from ending the process.
#include <exception>
#include <string>
#include <string_view>

#include "log_sink.hpp"

namespace kv {

// "{duty} aborted by an unexpected error: {what}"
inline std::string unexpected_error_line(std::string_view duty, std::string_view what) {
    return std::string(duty) + " aborted by an unexpected error: " + std::string(what);
}

// Runs `work`; true when it returned normally, false when it threw (the throw is logged).
template <class Work>
bool run_guarded(std::string_view duty, const LogSink& log, Work&& work) noexcept {
    const auto report = [&](std::string_view what) noexcept {
        try {
            log(unexpected_error_line(duty, what));
        } catch (...) {
            // Even the log line could not be made; the loop still goes on.
        }
    };
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        report(error.what());
    } catch (...) {
        report("unknown exception");
    }
    return false;
}

}  // namespace kv
