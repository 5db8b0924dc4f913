#pragma once
// An update engine environment for tests: real folders, log lines kept in lists, a clock the
// test moves, a flag instead of ending the process, and the applied release in a key of the
// Wine prefix's own machine hive that only these tests use (the relaunch record too), emptied
// before and after each.
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "applied_release_registry.hpp"
#include "canonical_path.hpp"
#include "file_io.hpp"
#include "relaunch_record_registry.hpp"
#include "update_journal_registry.hpp"
#include "sha256.hpp"
#include "update_environment.hpp"
#include "windows_test_support.hpp"
#include "../../support/fake_clock.hpp"

namespace kv::testing {

// One test's scratch station: an empty `updates` folder and an install folder with client v1
// and two files in lib. False when a file could not be written.
struct ScratchStation {
    std::filesystem::path root, updates, install;
};
inline bool make_scratch_station(const std::string& prefix, ScratchStation& station) {
    station.root = scratch_dir(prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    station.updates = station.root / L"updates";
    station.install = station.root / L"install";
    std::filesystem::create_directories(station.updates);
    std::filesystem::create_directories(station.install / L"lib");
    return write_whole_file(station.install / L"Kestrivon-Client.exe", "client v1\n") &&
           write_whole_file(station.install / L"lib" / L"readme.txt", "readme v1\n") &&
           write_whole_file(station.install / L"lib" / L"data.txt", "data v1\n");
}

class RecordedUpdateEnvironment {
public:
    RecordedUpdateEnvironment(std::filesystem::path updates, std::filesystem::path install) : install_(std::move(install)) {
        environment.updates = std::move(updates);
        environment.install_dir = [this] { return canonicalize_path(install_); };
        environment.log = [this](std::string_view line) { logged.emplace_back(line); };
        environment.record = [this](std::string_view line) {
            recorded.emplace_back(line);
            logged.emplace_back(line);
        };
        environment.end_process = [this] { ended = true; };
        environment.clock = &clock;
        environment.first_seen = &first_seen;
        environment.applied_release = registry_applied_release_store(release_key);
        environment.relaunch_record = registry_relaunch_record_store(release_key);
        environment.update_records_key = release_key;
        environment.backup_folder = environment.updates.parent_path() / L"update-backups";
        forget_applied_release();
        environment.wall_clock = [this] { return wall_time.value_or(std::chrono::system_clock::now()); };
        environment.installer_attempts = &installer_attempts;
    }

    // Stops the wall clock at the present moment, so ages the test gives files stay exact
    // however slowly it runs; returns that moment.
    std::chrono::system_clock::time_point freeze_wall_clock() {
        wall_time = std::chrono::system_clock::now();
        return *wall_time;
    }
    ~RecordedUpdateEnvironment() { forget_applied_release(); }
    RecordedUpdateEnvironment(const RecordedUpdateEnvironment&) = delete;
    RecordedUpdateEnvironment& operator=(const RecordedUpdateEnvironment&) = delete;

    bool logged_matching(const std::string& pattern) const {
        for (const auto& line : logged) {
            if (std::regex_match(line, std::regex(pattern))) return true;
        }
        return false;
    }

    static void forget_applied_release() {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, release_key, applied_release_value);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, release_key, relaunch_record_value);
        for (const wchar_t* value : {rolled_back_manifests_value, last_rollback_value}) {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, release_key, value);
        }
    }
    // As if the service had written these relaunch marker bytes itself.
    void record_relaunch_marker(std::string_view bytes) { (void)environment.relaunch_record.write(sha256_hex(bytes)); }

    static constexpr wchar_t release_key[] = L"SOFTWARE\\Kestrivon\\UpdateEngineTests";
    std::vector<std::string> logged;
    std::vector<std::string> recorded;
    bool ended = false;
    FakeClock clock;
    std::optional<std::chrono::system_clock::time_point> wall_time;  // the system's when empty
    MarkerFirstSeen first_seen;
    InstallerAttempts installer_attempts;
    UpdateEnvironment environment;

private:
    std::filesystem::path install_;
};

}  // namespace kv::testing
