// The two ends of the update health check as the service takes them, for the crash test to
// kill part-way: "commit" removes the kept backups, "rollback" puts the previous files back.
// Works on the service's own journal, backup folder and log; never shipped.
#include <string>

#include "update_environment.hpp"
#include "update_transaction.hpp"
#include "win_text.hpp"

int wmain(int argc, wchar_t** argv) {
    const std::string mode = argc > 1 ? kv::narrow(argv[1]) : "";
    const kv::UpdateEnvironment environment = kv::service_update_environment();
    kv::Status done = kv::fail("usage: update_decision_driver commit|rollback");
    if (mode == "commit") done = kv::commit_checked_update(environment);
    if (mode == "rollback") done = kv::roll_back_checked_update(environment, "crash test");
    return done ? 0 : 1;
}
