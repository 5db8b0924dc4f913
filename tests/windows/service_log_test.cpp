// The service log and last-error file on Wine's real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "canonical_path.hpp"
#include "data_paths.hpp"
#include "own_program.hpp"
#include "service_log.hpp"
#include "unique_resource.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"

namespace kv {
namespace {

using testing::read_file;

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(ServiceLog, CreatesTheFolderAndAppendsStampedLines) {
    const auto base = testing::scratch_dir("log-base") / L"not" / L"yet";
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto before = now_seconds();
    service_log("service running");
    service_log("two\nlines");
    const auto after = now_seconds();

    const auto content = read_file(base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log");
    ASSERT_TRUE(content);
    std::smatch match;
    // A line break inside a message is written as the two characters \n: no text can start a
    // line of its own.
    ASSERT_TRUE(std::regex_match(*content, match, std::regex(R"(\[(\d+)\] service running\n\[(\d+)\] two\\nlines\n)")))
        << *content;
    EXPECT_GE(std::stoull(match[1]), before);
    EXPECT_LE(std::stoull(match[2]), after);
}

TEST(ServiceLog, WithoutProgramDataWritesBelowCProgramData) {
    testing::ScopedEnvironment program_data(L"ProgramData", std::nullopt);
    const auto log = std::filesystem::path(L"C:\\ProgramData\\Kestrivon\\Client\\logs\\updater-service.log");
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    service_log("unset base");
    const auto content = read_file(log);
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->ends_with("] unset base\n")) << *content;
}

TEST(ServiceLog, TheLogCannotBeTakenAwayWhileWrittenAndAnOpenReaderDoesNotBlockIt) {
    const auto base = testing::scratch_dir("log-delete");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto log = base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log";
    service_log("first");
    std::error_code refused;
    EXPECT_FALSE(std::filesystem::remove(log, refused)) << "deleted while written";
    EXPECT_FALSE(MoveFileExW(log.c_str(), (log.wstring() + L".moved").c_str(), 0)) << "renamed while written";
    service_log("second");
    ASSERT_TRUE(read_file(log));
    EXPECT_TRUE(std::regex_match(*read_file(log), std::regex(R"(\[\d+\] first\n\[\d+\] second\n)"))) << *read_file(log);

    // An operator's viewer holding the file open for reading and writing must not lose lines.
    const UniqueFileHandle viewer(CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(viewer);
    service_log("third");
    EXPECT_NE(read_file(log)->find("] third\n"), std::string::npos);
}

TEST(ServiceLog, NoReaderCanHoldTheLogForItselfWhileItIsWritten) {
    const auto base = testing::scratch_dir("log-held");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto log = base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log";
    service_log("first");
    // A customer may read the log, but an open that would keep writers out is refused while the
    // service has it open, so no line is lost to it.
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
        const UniqueFileHandle hog(CreateFileW(log.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(hog) << "share mode " << share;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "share mode " << share;
    }
    service_log("second");
    EXPECT_TRUE(std::regex_match(read_file(log).value_or(""), std::regex(R"(\[\d+\] first\n\[\d+\] second\n)")))
        << read_file(log).value_or("");
}

TEST(ServiceLog, AnUnwritableFolderDropsLinesSilently) {
    const auto base = testing::scratch_dir("log-blocked");
    // A file where the Kestrivon folder should be: nothing below it can be created.
    std::ofstream(base / L"Kestrivon") << "in the way";
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    service_log("lost");
    record_last_error("also lost");
    EXPECT_TRUE(std::filesystem::is_regular_file(base / L"Kestrivon"));
}

TEST(ServiceLog, LinesFromManyThreadsStayWhole) {
    const auto base = testing::scratch_dir("log-threads");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) service_log("writer=" + std::to_string(t) + " line=" + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    const auto content = read_file(base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log");
    ASSERT_TRUE(content);
    std::istringstream lines(*content);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d+\] writer=\d line=\d+)"))) << line;
        ++count;
    }
    EXPECT_EQ(count, 200);
}

TEST(ServiceLog, RotatesAtTenMebibytesKeepingOneOlderFile) {
    const auto base = testing::scratch_dir("log-rotate");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto logs = base / L"Kestrivon" / L"Client" / L"logs";
    const auto log = logs / L"updater-service.log";
    const auto older = logs / L"updater-service.log.1";
    service_log("first");
    {
        // A log just short of the size: the next line no longer fits. (The log is open in this
        // process, so only an open that shares with it succeeds.)
        const UniqueFileHandle file(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = 10 * 1024 * 1024 - 5;
        ASSERT_TRUE(SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof(end)));
    }
    std::filesystem::create_directories(logs);
    std::ofstream(older) << "oldest\n";
    service_log("after rotation");
    ASSERT_TRUE(read_file(log));
    EXPECT_TRUE(std::regex_match(*read_file(log), std::regex(R"(\[\d+\] after rotation\n)"))) << *read_file(log);
    EXPECT_EQ(std::filesystem::file_size(older), 10u * 1024 * 1024 - 5);
    EXPECT_TRUE(read_file(older)->starts_with("[")) << "the older file is the rotated log, the oldest is gone";
    service_log("next");
    EXPECT_NE(read_file(log)->find("] next\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(older), 10u * 1024 * 1024 - 5);
}

TEST(ServiceLog, AFloodOfOneLineIsCutToAFewAndACustomersTextIsCut) {
    const auto base = testing::scratch_dir("log-flood");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    for (int i = 0; i < 50; ++i) service_log("privileged pipe refused a caller: caller image unreadable");
    service_log("caller not authorized: a\r\n[1] forged " + std::string(40000, 'x'));
    const auto content = read_file(base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log");
    ASSERT_TRUE(content);
    std::istringstream lines(*content);
    std::string line;
    int refused = 0, total = 0;
    while (std::getline(lines, line)) {
        ++total;
        refused += line.ends_with("] privileged pipe refused a caller: caller image unreadable");
        EXPECT_LT(line.size(), 2100u);
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(total, 6);
    EXPECT_NE(content->find("bytes cut)"), std::string::npos);
    EXPECT_NE(content->find("caller not authorized: a\\r\\n[1] forged xxx"), std::string::npos);
    EXPECT_EQ(content->find("\n[1] forged"), std::string::npos);
}

TEST(RecordLastError, KeepsOnlyTheLatestFailureWhileTheLogKeepsBoth) {
    const auto base = testing::scratch_dir("last-error");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    record_last_error("signature verification failed");
    record_last_error("checksum mismatch");
    const auto last = read_file(base / L"Kestrivon" / L"Client" / L"updates" / L"last-error.txt");
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::regex_match(*last, std::regex(R"(\[\d+\] checksum mismatch\n)"))) << *last;
    const auto log = read_file(base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("] signature verification failed\n"), std::string::npos);
    EXPECT_NE(log->find("] checksum mismatch\n"), std::string::npos);
}

TEST(InstallDir, IsTheCanonicalFolderOfTheRunningExecutable) {
    const auto folder = install_dir();
    ASSERT_TRUE(folder) << folder.error();
    const auto executable = current_executable();
    ASSERT_TRUE(executable);
    EXPECT_TRUE(folder->wstring().starts_with(L"\\\\?\\")) << narrow(folder->wstring());
    EXPECT_EQ(CompareStringOrdinal(without_extended_prefix(folder->wstring()).c_str(), -1,
                                   executable->parent_path().c_str(), -1, TRUE),
              CSTR_EQUAL);
}

}  // namespace
}  // namespace kv
