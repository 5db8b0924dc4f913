// The all-or-nothing replace, its rollback and the release of its backups on a file system in
// memory that dies after any single step (a kill or a power cut), followed by the repair the
// next service start runs: the install folder then holds every old file or every new file,
// never a mix, and no side file.
#include "journaled_replace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interrupted_replace.hpp"
#include "memory_file_system.hpp"
#include "memory_journal.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct Station {
    testing::MemoryFileSystem disk;
    testing::MemoryJournalStore journal{disk};
    std::vector<PlannedFile> plan;
    std::map<fs::path, std::optional<std::string>> old_content;  // nothing: the file did not exist
    std::vector<std::string> logged;
    std::vector<std::string> recorded;
    std::vector<std::string> refused;
    ReplaceTerms terms{"2.0.0", std::string(64, 'a'), "/p", "1765000000-42"};

    // An install folder with four files, a protected backup folder, and an update of three of
    // them, one file in a new folder and the client listed twice.
    Station() {
        disk.folders = {"/", "/i", "/i/lib", "/p"};
        disk.files = {{"/i/Kestrivon-Client.exe", "client v1"}, {"/i/a.txt", "a v1"}, {"/i/lib/b.dll", "b v1"}, {"/i/c.txt", "c v1"}};
        for (const auto& [path, content] : disk.files) old_content[path] = content;
        for (const auto& [path, content] : {std::pair<fs::path, std::string>{"/i/Kestrivon-Client.exe", "client v1.5"},
                                            {"/i/lib/b.dll", "b v2"},
                                            {"/i/new/sub/d.txt", "d v2"},
                                            {"/i/Kestrivon-Client.exe", "client v2 (longer)"},
                                            {"/i/a.txt", "a v2"}}) {
            plan.push_back({content, path});
            old_content.try_emplace(path, std::nullopt);
        }
    }

    RollbackSinks sinks() {
        return {[this](const std::string& digest, const std::string& version) {
                    refused.push_back(digest + " " + version);
                    return ok();
                },
                [this](std::string_view line) { recorded.emplace_back(line); }};
    }

    Status replace() { return replace_all_or_nothing(plan, terms, disk, journal); }

    Status roll_back() {
        auto found = journal.read();
        if (!found || !*found) return fail("no journal");
        return roll_back_update(**found, "no heartbeat within 120s", disk, journal, sinks());
    }

    Status release() {
        auto found = journal.read();
        if (!found || !*found) return fail("no journal");
        return release_backups(**found, disk, journal);
    }

    // What the next service start does: the journal first, the per-file repair without one.
    JournalRepair repair() {
        const JournalRepair outcome = repair_from_journal(disk, journal, sinks(), [this](std::string_view line) { logged.emplace_back(line); });
        if (outcome == JournalRepair::none) {
            std::vector<fs::path> listed;
            for (const auto& [path, content] : disk.files) listed.push_back(path);
            repair_interrupted_replace(listed, disk, [this](std::string_view line) { logged.emplace_back(line); });
        }
        return outcome;
    }

    // The last content each destination gets from the plan.
    std::map<fs::path, std::string> new_content() const {
        std::map<fs::path, std::string> content;
        for (const PlannedFile& entry : plan) content[entry.destination] = entry.content;
        return content;
    }

    // "old", "new" or "mix: ..." over the install folder; side files count as a mix.
    std::string install_state() const {
        int olds = 0;
        int news = 0;
        std::string odd;
        for (const auto& [path, content] : new_content()) {
            const auto found = disk.files.find(path);
            const std::optional<std::string> now = found == disk.files.end() ? std::nullopt : std::optional(found->second);
            if (now == content) ++news;
            if (now == old_content.at(path)) ++olds;
            if (now != content && now != old_content.at(path)) odd += " " + path.string() + "=" + now.value_or("(missing)");
        }
        for (const auto& [path, content] : disk.files) {
            if (path.string().starts_with("/i/") && side_file_of(path)) odd += " side file " + path.string();
        }
        if (disk.files.at("/i/c.txt") != "c v1") odd += " untouched file changed";
        const int total = static_cast<int>(new_content().size());
        if (!odd.empty()) return "mix:" + odd;
        if (olds == total) return "old";
        if (news == total) return "new";
        return "mix: " + std::to_string(news) + " new, " + std::to_string(olds) + " old";
    }

    std::size_t backups() const {
        std::size_t count = 0;
        for (const auto& [path, content] : disk.files) count += path.parent_path() == "/p";
        return count;
    }
};

int steps_of(const std::function<void(Station&)>& before, const std::function<Status(Station&)>& action) {
    Station station;
    before(station);
    const int start = station.disk.steps;
    EXPECT_TRUE(action(station));
    return station.disk.steps - start;
}

void nothing(Station&) {}
void replaced(Station& station) { ASSERT_TRUE(station.replace()); }

TEST(JournaledReplace, AnUndisturbedReplaceCommitsAndKeepsEveryBackupOutsideTheInstallFolder) {
    Station station;
    ASSERT_TRUE(station.replace());
    EXPECT_EQ(station.install_state(), "new");
    // The client (listed twice, replaced once with its last content), the library and a.txt had
    // previous versions; d.txt is new.
    EXPECT_EQ(station.backups(), 3u);
    EXPECT_EQ(station.disk.files.at("/p/1765000000-42-0.kv-old"), "client v1");
    auto journal = station.journal.read();
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ((*journal)->state, JournalState::committed);
    EXPECT_EQ((*journal)->version, "2.0.0");
    EXPECT_EQ(station.repair(), JournalRepair::health_pending);
    EXPECT_EQ(station.install_state(), "new");
    EXPECT_EQ(station.backups(), 3u);
}

TEST(JournaledReplace, AFailedStepPutsEveryReplacedFileBackLastFirst) {
    using Injection = void (*)(testing::MemoryFileSystem&);
    const struct {
        const char* name;
        Injection inject;
        std::string error;
    } cases[] = {
        {"rename into place", [](testing::MemoryFileSystem& disk) { disk.refused_renames_from.insert("/i/a.txt.kv-new"); },
         "replace failed for /i/a.txt: the file is in use"},
        {"write of a copy", [](testing::MemoryFileSystem& disk) { disk.refused_writes.insert("/i/new/sub/d.txt.kv-new"); },
         "replace failed for /i/new/sub/d.txt: the disk is full"},
        {"folder", [](testing::MemoryFileSystem& disk) { disk.files["/i/new"] = "a file"; },
         "replace failed for /i/new/sub/d.txt: a file is in the way"},
        {"move aside", [](testing::MemoryFileSystem& disk) { disk.refused_renames_from.insert("/i/lib/b.dll"); },
         "replace failed for /i/lib/b.dll: the file is in use"},
        {"backup folder on another volume", [](testing::MemoryFileSystem& disk) { disk.folders.erase("/p"); },
         "replace failed for /i/Kestrivon-Client.exe: the folder does not exist"},
    };
    for (const auto& c : cases) {
        Station station;
        c.inject(station.disk);
        const Status outcome = station.replace();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.error) << c.name;
        EXPECT_EQ(station.install_state(), "old") << c.name;
        EXPECT_EQ(station.backups(), 0u) << c.name;
        EXPECT_FALSE(station.journal.text) << c.name;
    }
}

TEST(JournaledReplace, AJournalThatCannotBeWrittenStopsTheReplaceBeforeAnyRename) {
    Station station;
    station.journal.refuse_writes = true;
    const Status outcome = station.replace();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "replace failed for /i/Kestrivon-Client.exe: replace journal not written: the registry refused the value");
    EXPECT_EQ(station.disk.steps, 1);  // the refused journal write, nothing on the disk
    EXPECT_FALSE(station.journal.text);
    EXPECT_EQ(station.install_state(), "old");
}

// A process dead after step n of `action`, then the repair of the next start (itself dying
// after m steps, then a clean one): `expected` (or its alternative where the journal decides).
struct Phase {
    const char* name;
    void (*before)(Station&);
    Status (*action)(Station&);
};

const Phase phases[] = {
    {"replace", nothing, [](Station& s) { return s.replace(); }},
    {"rollback", replaced, [](Station& s) { return s.roll_back(); }},
    {"release", replaced, [](Station& s) { return s.release(); }},
};

TEST(JournaledReplace, DeathAfterAnyStepOfReplaceRollbackOrReleaseLeavesAllOldOrAllNew) {
    for (const Phase& phase : phases) {
        const int total = steps_of(phase.before, phase.action);
        ASSERT_GT(total, 0) << phase.name;
        for (int n = 0; n <= total; ++n) {
            for (int m = -1; m < 4; ++m) {
                const std::string moment = std::string(phase.name) + ": died after step " + std::to_string(n) +
                                           (m >= 0 ? ", its repair after " + std::to_string(m) : "");
                Station station;
                phase.before(station);
                station.disk.dies_after = station.disk.steps + n;
                (void)phase.action(station);
                station.disk.restart();
                if (m >= 0) {
                    station.disk.dies_after = station.disk.steps + m;
                    (void)station.repair();
                    station.disk.restart();
                }
                const JournalRepair repaired = station.repair();
                const std::string state = station.install_state();
                ASSERT_TRUE(state == "old" || state == "new") << moment << ": " << state;
                if (std::string(phase.name) == "replace") {
                    // Only a replace that got as far as its commit mark stands.
                    EXPECT_EQ(state == "new", repaired == JournalRepair::health_pending) << moment;
                    EXPECT_EQ(station.backups(), state == "new" ? 3u : 0u) << moment;
                } else if (std::string(phase.name) == "rollback") {
                    // Once the journal says rolling back, the old files come back, whatever dies.
                    const bool marked = n > 0;
                    EXPECT_EQ(state, marked ? "old" : "new") << moment;
                    EXPECT_EQ(station.backups(), marked ? 0u : 3u) << moment;
                    if (marked) {
                        EXPECT_FALSE(station.journal.text) << moment;
                        ASSERT_FALSE(station.recorded.empty()) << moment;
                        EXPECT_EQ(station.recorded.back(), "update rolled back: 2.0.0: no heartbeat within 120s") << moment;
                        ASSERT_FALSE(station.refused.empty()) << moment;
                        EXPECT_EQ(station.refused.back(), std::string(64, 'a') + " 2.0.0") << moment;
                    }
                } else {
                    // A release, once begun, is finished: the new files stay, the backups go.
                    const bool marked = n > 0;
                    EXPECT_EQ(state, "new") << moment;
                    EXPECT_EQ(station.backups(), marked ? 0u : 3u) << moment;
                    EXPECT_EQ(!station.journal.text, marked) << moment;
                    EXPECT_TRUE(station.recorded.empty()) << moment;
                }
                // Nothing is left for another repair to do.
                const auto lines = station.logged.size();
                const auto records = station.recorded.size();
                (void)station.repair();
                EXPECT_EQ(station.logged.size(), lines) << moment;
                EXPECT_EQ(station.recorded.size(), records) << moment;
            }
        }
    }
}

TEST(JournaledReplace, TheRepairSaysWhatItDid) {
    {
        Station station;
        station.disk.dies_after = 6;  // the journal is written, then it dies among the new copies
        (void)station.replace();
        station.disk.restart();
        EXPECT_EQ(station.repair(), JournalRepair::rolled_back);
        EXPECT_EQ(station.logged, std::vector<std::string>{"interrupted update rolled back to the previous files: 2.0.0"});
    }
    {
        Station station;
        ASSERT_TRUE(station.replace());
        auto journal = station.journal.read();
        ReplaceJournal releasing = **journal;
        releasing.state = JournalState::releasing;
        ASSERT_TRUE(station.journal.write(releasing));
        EXPECT_EQ(station.repair(), JournalRepair::finished);
        EXPECT_EQ(station.logged, std::vector<std::string>{"update committed: 2.0.0"});
        EXPECT_EQ(station.backups(), 0u);
    }
    {
        Station station;
        station.journal.text = "{ not json";
        EXPECT_EQ(station.repair(), JournalRepair::failed);
        ASSERT_EQ(station.logged.size(), 1u);
        EXPECT_TRUE(station.logged[0].starts_with("replace journal repair failed: replace journal unreadable: ")) << station.logged[0];
        EXPECT_EQ(station.install_state(), "old");
    }
}

TEST(JournaledReplace, ARollbackThatCannotRestoreKeepsItsJournalForTheNextTry) {
    Station station;
    ASSERT_TRUE(station.replace());
    station.disk.refused_renames_to.insert("/i/lib/b.dll");  // the new client still holds it
    const Status first = station.roll_back();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "restore /i/lib/b.dll: the file is in use");
    EXPECT_TRUE(station.recorded.empty());
    station.disk.refused_renames_to.clear();
    EXPECT_EQ(station.repair(), JournalRepair::finished);
    EXPECT_EQ(station.install_state(), "old");
    EXPECT_EQ(station.recorded, std::vector<std::string>{"update rolled back: 2.0.0: no heartbeat within 120s"});
}

TEST(ReplaceJournalText, ReadsBackWhatItWrites) {
    ReplaceJournal journal;
    journal.state = JournalState::rolling_back;
    journal.version = "3.1";
    journal.manifest_sha256 = std::string(64, 'f');
    journal.rollback_reason = "client relaunched 4 times without a heartbeat";
    journal.entries = {{"/i/\xc3\xa9.txt", "/p/1-0.kv-old", true}, {"/i/new.txt", "/p/1-1.kv-old", false}};
    const auto read = parse_replace_journal(format_replace_journal(journal));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->state, journal.state);
    EXPECT_EQ(read->version, journal.version);
    EXPECT_EQ(read->manifest_sha256, journal.manifest_sha256);
    EXPECT_EQ(read->rollback_reason, journal.rollback_reason);
    ASSERT_EQ(read->entries.size(), 2u);
    EXPECT_EQ(read->entries[0].destination, fs::path("/i/\xc3\xa9.txt"));
    EXPECT_EQ(read->entries[1].backup, fs::path("/p/1-1.kv-old"));
    EXPECT_FALSE(read->entries[1].had_previous);
}

TEST(ReplaceJournalText, RefusesWhatItDidNotWrite) {
    const std::string good_entry = R"({"destination":"/i/a","backup":"/p/a","had_previous":true})";
    const auto journal = [](const std::string& state, const std::string& entries) {
        return R"({"state":")" + state + R"(","version":"1","manifest_sha256":"","rollback_reason":"","entries":)" + entries + "}";
    };
    const struct {
        std::string text;
        const char* contains;
    } cases[] = {
        {"", "replace journal unreadable: "},
        {"[]", "expected a journal object"},
        {journal("done", "[]"), "unknown state `done`"},
        {journal("committed", "{}"), "field `entries`"},
        {journal("committed", "[1]"), "entry 0"},
        {journal("committed", R"([{"destination":"","backup":"/p/a","had_previous":true}])"), "empty path in `destination`"},
        {journal("committed", R"([{"destination":"/i/a","backup":"/p/a","had_previous":1}])"), "field `had_previous`"},
        {journal("committed", R"([{"destination":"/i/a","backup":"/p/a"}])"), "missing field `had_previous`"},
        {R"({"state":"committed","state":"committed"})", "duplicate field `state`"},
        {R"({"state":"committed","version":"1","manifest_sha256":"","entries":[]})", "missing field `rollback_reason`"},
        {journal("committed", "[" + good_entry + "]") + "x", "replace journal unreadable: "},
    };
    for (const auto& c : cases) {
        const auto read = parse_replace_journal(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().find(c.contains), std::string::npos) << c.text << " -> " << read.error();
    }
    EXPECT_TRUE(parse_replace_journal(journal("committed", "[" + good_entry + "]")));
}

}  // namespace
}  // namespace kv
