#include "link_safe_files.hpp"

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "file_io.hpp"
#include "path_text.hpp"
#include "unicode_case.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD no_follow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;


bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

UniqueFileHandle open_no_follow(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                                DWORD flags = no_follow) {
    return UniqueFileHandle(CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

Status mark_for_deletion(HANDLE node) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(node, FileDispositionInfo, &disposition, sizeof(disposition))) return ok();
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only file refuses deletion until the attribute is lifted, through the same
        // handle; never on a file with other names, whose attribute a hard link would share.
        FILE_BASIC_INFO basic{};
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(node, FileBasicInfo, &basic, sizeof(basic)) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) &&
            GetFileInformationByHandleEx(node, FileStandardInfo, &standard, sizeof(standard)) && standard.NumberOfLinks <= 1) {
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            if (SetFileInformationByHandle(node, FileBasicInfo, &basic, sizeof(basic)) &&
                SetFileInformationByHandle(node, FileDispositionInfo, &disposition, sizeof(disposition))) {
                return ok();
            }
            error = GetLastError();
        }
    }
    return fail(system_error_text(error));
}

// The names in a folder, read through its handle so the listing is of the folder we hold.
Result<std::vector<ListedChild>> list_children(HANDLE folder) {
    std::vector<ListedChild> children;
    alignas(8) static thread_local std::byte buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer, sizeof(buffer))) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return children;
            return fail(system_error_text(error));
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (is_plain_child_name(name)) {
                children.push_back({std::move(name), facts_from_attributes(entry->FileAttributes, 1,
                                                                           static_cast<std::uint64_t>(entry->FileId.QuadPart))});
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                          ULONG, ULONG, ULONG, PVOID, ULONG);
using NtStatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
// FILE_RENAME_INFORMATION, laid out as FILE_RENAME_INFO.
constexpr auto file_rename_information = static_cast<FILE_INFORMATION_CLASS>(10);

template <class Call>
Call ntdll_call(const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

constexpr NTSTATUS status_invalid_parameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS status_name_not_found = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS status_path_not_found = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS status_delete_pending = static_cast<NTSTATUS>(0xC0000056L);
constexpr ULONG object_dont_reparse = 0x1000;

std::string nt_status_text(NTSTATUS status) {
    static const auto to_error = ntdll_call<NtStatusToErrorCall>("RtlNtStatusToDosError");
    return system_error_text(to_error ? to_error(status) : ERROR_GEN_FAILURE);
}

std::atomic<bool> dont_reparse_refused{false};

// Opens a child by its name relative to the held folder: the folder's path is not parsed
// again, so nothing above the child can be a link by now. The child itself is opened as a
// link where it is one. An oplock on the child does not hold us up.
NTSTATUS open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG options, HANDLE* opened) {
    static const auto create = ntdll_call<NtCreateFileCall>("NtCreateFile");
    if (create == nullptr) return status_invalid_parameter;
    if (name.empty() || name.size() > 32767 / sizeof(wchar_t)) return status_name_not_found;
    UNICODE_STRING object_name{};
    object_name.Buffer = const_cast<wchar_t*>(name.data());
    object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    options |= FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED;
    NTSTATUS status = 0;
    // Older systems refuse the no-reparse attribute as an invalid parameter.
    for (const ULONG extra : {dont_reparse_refused.load() ? 0UL : object_dont_reparse, 0UL}) {
        OBJECT_ATTRIBUTES attributes{};
        InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE | extra, parent, nullptr);
        IO_STATUS_BLOCK io{};
        status = create(opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
        if (status != status_invalid_parameter || extra == 0) break;
        dont_reparse_refused = true;
    }
    return status;
}

bool is_missing_status(NTSTATUS status) {
    return status == status_name_not_found || status == status_path_not_found || status == status_delete_pending;
}

// Folders are held sharing neither write nor delete: their owner can neither turn one into a
// link nor rename it while the walk holds it.
class SystemTreeAccess final : public TreeAccess {
public:
    Result<std::optional<NodeRef>> open_child(NodeRef folder, std::wstring_view name, const NodeFacts& listed) override {
        const ULONG share = listed.directory ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
        HANDLE opened = nullptr;
        const NTSTATUS status =
            open_relative(handle_of(folder), name,
                          DELETE | READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share, 0,
                          &opened);
        if (is_missing_status(status)) return std::optional<NodeRef>();
        if (!NT_SUCCESS(status)) return fail(nt_status_text(status));
        return std::optional<NodeRef>(reinterpret_cast<NodeRef>(opened));
    }

    Result<NodeFacts> facts(NodeRef node) override { return system_node_observer().by_handle(handle_of(node)); }

    Result<std::vector<ListedChild>> list(NodeRef folder) override { return list_children(handle_of(folder)); }

    Status delete_node(NodeRef node) override { return mark_for_deletion(handle_of(node)); }

    // The walk owns what open_child gave; it is released here.
    void close(NodeRef node) override { const UniqueFileHandle released(handle_of(node)); }

private:
    static HANDLE handle_of(NodeRef node) { return reinterpret_cast<HANDLE>(node); }
};

Status delete_node(const std::filesystem::path& path, const NodeObserver& observer, bool whole_tree, TreeAccess& walk) {
    const std::optional<NodeFacts> by_name = observer.by_name(path);
    if (!by_name) return ok();
    // A tree's top folder is held sharing neither write nor delete (nobody can make it a
    // link or rename it while we walk it); a single file only not delete.
    const DWORD share = whole_tree ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const UniqueFileHandle node = open_no_follow(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                                           FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                                 share, OPEN_EXISTING);
    if (!node) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return ok();
        return fail(system_error_text(error));
    }
    const auto by_handle = observer.by_handle(node.get());
    if (!by_handle) return fail(by_handle.error());
    const TreeStep step = tree_step(*by_name, *by_handle);
    if (step == TreeStep::leave_link) return ok();
    if (step == TreeStep::descend && !whole_tree) return fail("a folder is in the place of " + path_text(path));
    return delete_held_tree(walk, reinterpret_cast<NodeRef>(node.get()), *by_name);
}

// 128 random bits in hex; the process id and a counter where the system generator fails.
std::wstring random_suffix() {
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[16]{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    }
    std::wstring text;
    for (const unsigned char byte : bytes) {
        text += L"0123456789abcdef"[byte >> 4];
        text += L"0123456789abcdef"[byte & 15];
    }
    return text;
}

UniqueFileHandle create_new_file(const std::filesystem::path& path, DWORD access) {
    return open_no_follow(path, access, share_all, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace

std::optional<NodeFacts> NodeObserver::by_name(const std::filesystem::path& path) const {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return facts_from_attributes(attributes);
}

Result<NodeFacts> NodeObserver::by_handle(HANDLE node) const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(node, &information)) return fail(last_error_text());
    return facts_from_attributes(information.dwFileAttributes, information.nNumberOfLinks,
                                 (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
}

const NodeObserver& system_node_observer() {
    static const NodeObserver observer;
    return observer;
}

TreeAccess& system_tree_access() {
    static SystemTreeAccess access;
    return access;
}

Status delete_tree_no_follow(const std::filesystem::path& path, const NodeObserver& observer, TreeAccess& walk) {
    return delete_node(path, observer, true, walk);
}

Result<std::vector<ListedChild>> list_folder_children(HANDLE folder) { return list_children(folder); }

std::wstring random_name_suffix() { return random_suffix(); }

namespace {

// The last of `names` below a held folder, opened as itself with `access`, every folder on the
// way opened relative to the one before and held (sharing `folder_share`, never delete).
struct NodeBelow {
    UniqueFileHandle parent_held;  // empty when the parent is the root itself
    HANDLE parent = nullptr;
    UniqueFileHandle node;
    TreeStep step = TreeStep::leave_link;  // what the node is, as listed and as opened
    bool missing = false;
    bool through_link = false;
    std::string error;
};

NodeBelow open_node_below(HANDLE root, const std::vector<std::wstring>& names, ACCESS_MASK access, ULONG share,
                          ULONG folder_share) {
    NodeBelow below;
    below.parent = root;
    if (names.empty()) {
        below.error = system_error_text(ERROR_INVALID_NAME);
        return below;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // What the held folder's listing says of the name: Wine opens the target of a link
        // even when asked for the link itself, and only the listing shows it as one.
        auto children = list_children(below.parent);
        if (!children) {
            below.error = children.error();
            return below;
        }
        const std::string wanted = unicode_lower(narrow(names[i]));
        const auto listed = std::find_if(children->begin(), children->end(),
                                         [&](const ListedChild& child) { return unicode_lower(narrow(child.name)) == wanted; });
        if (listed == children->end()) {
            below.missing = true;
            below.error = system_error_text(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return below;
        }
        HANDLE opened = nullptr;
        const NTSTATUS status = last ? open_relative(below.parent, listed->name, access | FILE_READ_ATTRIBUTES, share, 0, &opened)
                                     : open_relative(below.parent, listed->name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                     folder_share, 0, &opened);
        if (!NT_SUCCESS(status)) {
            below.missing = is_missing_status(status);
            below.error = nt_status_text(status);
            return below;
        }
        UniqueFileHandle node(opened);
        const auto by_handle = system_node_observer().by_handle(node.get());
        if (!by_handle) {
            below.error = by_handle.error();
            return below;
        }
        const TreeStep step = tree_step(listed->facts, *by_handle);
        if (last) {
            below.node = std::move(node);
            below.step = step;
            return below;
        }
        if (step != TreeStep::descend) {
            below.through_link = true;
            below.error = "a link or another kind of node is at " + narrow(listed->name);
            return below;
        }
        below.parent_held = std::move(node);
        below.parent = below.parent_held.get();
    }
    return below;
}

}  // namespace

FileBelow open_file_below_no_follow(HANDLE folder, const std::vector<std::wstring>& names) {
    NodeBelow node = open_node_below(folder, names, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_SHARE_READ);
    FileBelow below;
    below.error = std::move(node.error);
    below.through_link = node.through_link;
    if (!node.node) return below;
    if (node.step != TreeStep::delete_node) {
        below.through_link = true;
        below.error = "a link or another kind of node is at " + narrow(names.back());
        return below;
    }
    below.file = std::move(node.node);
    return below;
}

Result<HeldFolderFiles> HeldFolderFiles::open(const std::filesystem::path& root) {
    auto folder = open_folder_no_follow(root, FILE_LIST_DIRECTORY);
    if (!folder) return fail(folder.error());
    HeldFolderFiles files;
    files.root_ = root;
    files.folder_ = std::move(*folder);
    return files;
}

Result<std::vector<std::wstring>> HeldFolderFiles::names_below(const std::filesystem::path& path) const {
    // By text: the walk built these paths as the root joined with names it listed.
    std::wstring root = root_.wstring();
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    const std::wstring text = path.wstring();
    std::vector<std::wstring> names;
    if (text.size() > root.size() + 1 && text.starts_with(root) && text[root.size()] == L'\\') {
        for (std::size_t start = root.size() + 1; start <= text.size();) {
            const std::size_t end = std::min(text.find(L'\\', start), text.size());
            names.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    if (names.empty()) return fail("not below " + path_text(root_) + ": " + path_text(path));
    for (const auto& name : names) {
        if (!is_plain_child_name(name)) return fail("not below " + path_text(root_) + ": " + path_text(path));
    }
    return names;
}

bool HeldFolderFiles::exists(const std::filesystem::path& path) const {
    const auto names = names_below(path);
    if (!names) return true;  // nothing is ever put at a name we cannot reach
    const NodeBelow node = open_node_below(folder_.get(), *names, FILE_READ_ATTRIBUTES, share_all, FILE_SHARE_READ | FILE_SHARE_WRITE);
    return !node.missing;
}

Status HeldFolderFiles::remove_file(const std::filesystem::path& path) const {
    const auto names = names_below(path);
    if (!names) return fail(names.error());
    const NodeBelow node = open_node_below(folder_.get(), *names, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!node.node) return fail(node.error);
    switch (node.step) {
        case TreeStep::delete_node:
        case TreeStep::delete_link:
            return mark_for_deletion(node.node.get());
        case TreeStep::leave_link:
            return fail("a link is at " + path_text(path) + ", left in place");
        case TreeStep::descend:
            break;
    }
    return fail("a folder is in the place of " + path_text(path));
}

Status HeldFolderFiles::rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                    bool replace_existing) const {
    const auto names = names_below(from);
    if (!names) return fail(names.error());
    if (to.parent_path() != from.parent_path() || !to.has_filename()) return fail("not in one folder: " + path_text(to));
    // The folder is held sharing write: a rename opens it for adding a name.
    const NodeBelow node = open_node_below(folder_.get(), *names, DELETE | SYNCHRONIZE, share_all, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!node.node) return fail(node.error);
    if (node.step != TreeStep::delete_node) return fail("not a plain file: " + path_text(from));
    const std::wstring target = to.filename().wstring();
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    const auto storage = std::make_unique<std::byte[]>(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
    rename->ReplaceIfExists = replace_existing ? TRUE : FALSE;
    // Relative to the folder we hold: the new name lands beside the old one, wherever that
    // folder's path leads by now.
    rename->RootDirectory = node.parent;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    // Straight to the system call: the Win32 wrapper may take the name as a whole path.
    static const auto set_information = ntdll_call<NtSetInformationFileCall>("NtSetInformationFile");
    if (set_information == nullptr) return fail(system_error_text(ERROR_PROC_NOT_FOUND));
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = set_information(node.node.get(), &io, rename, static_cast<ULONG>(size), file_rename_information);
    if (!NT_SUCCESS(status)) return fail(nt_status_text(status));
    return ok();
}

Status delete_child_tree_no_follow(HANDLE folder, const ListedChild& child, const std::function<bool(HANDLE)>& accept,
                                   TreeAccess& walk) {
    const auto opened = walk.open_child(reinterpret_cast<NodeRef>(folder), child.name, child.facts);
    if (!opened) return fail(opened.error());
    if (!*opened) return ok();
    const NodeRef node = **opened;
    Status deleted = accept(reinterpret_cast<HANDLE>(node)) ? delete_held_tree(walk, node, child.facts)
                                                            : fail("left in place: " + narrow(child.name));
    walk.close(node);
    return deleted;
}

std::vector<std::filesystem::path> find_files_no_follow(const std::filesystem::path& root,
                                                        const std::function<bool(const std::filesystem::path&)>& wanted,
                                                        TreeAccess& walk) {
    std::vector<std::filesystem::path> found;
    const auto folder = open_folder_no_follow(root, FILE_LIST_DIRECTORY);
    if (!folder) return found;
    const auto relative = find_held_files(walk, reinterpret_cast<NodeRef>(folder->get()),
                                          [&](std::wstring_view name) { return wanted(root / name); });
    for (const auto& name : relative) found.push_back(root / name);
    return found;
}

void delete_tree_quietly(const std::filesystem::path& path) { (void)delete_tree_no_follow(path); }

Status delete_file_no_follow(const std::filesystem::path& path, const NodeObserver& observer) {
    return delete_node(path, observer, false, system_tree_access());
}

void delete_file_quietly(const std::filesystem::path& path) { (void)delete_file_no_follow(path); }

Status write_file_no_follow(const std::filesystem::path& path, std::string_view bytes, const NodeObserver& observer) {
    if (write_step(observer.by_name(path)) == WriteStep::refuse_folder) {
        return fail("a folder is in the place of " + path_text(path));
    }
    // A new file renamed over the name replaces whatever entry is there, a link included,
    // without opening it; CREATE_NEW never opens a name that is already taken.
    // A random name: on the customer's side a predictable one could be taken first.
    const std::filesystem::path temporary = path.wstring() + L".kv-write-" + random_suffix();
    {
        const UniqueFileHandle file = create_new_file(temporary, GENERIC_WRITE | DELETE);
        if (!file) return fail(last_error_text());
        Status written = write_all_bytes(file.get(), bytes);
        if (written && !FlushFileBuffers(file.get())) written = fail(last_error_text());
        if (!written) {
            (void)mark_for_deletion(file.get());
            return written;
        }
    }
    if (Status renamed = rename_file_no_follow(temporary, path, observer); !renamed) {
        (void)delete_file_no_follow(temporary, observer);
        return renamed;
    }
    return ok();
}

namespace {

// The plain file with one name at `path` opened for appending, made when missing; nothing when
// something else (a link, a hard-linked file) is there, or when it cannot be opened.
Result<std::optional<UniqueFileHandle>> open_plain_for_append(const std::filesystem::path& path, DWORD share,
                                                              const NodeObserver& observer) {
    const auto by_name = observer.by_name(path);
    if (!by_name) {
        if (UniqueFileHandle file{open_no_follow(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)}) {
            return std::optional<UniqueFileHandle>(std::move(file));
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error_text());
    }
    UniqueFileHandle file = open_no_follow(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file) {
        const auto by_handle = observer.by_handle(file.get());
        const auto named = by_name ? by_name : observer.by_name(path);
        if (by_handle && named && may_append_in_place(*named, *by_handle)) return std::optional<UniqueFileHandle>(std::move(file));
    }
    return std::optional<UniqueFileHandle>();
}

}  // namespace

Result<UniqueFileHandle> open_append_no_follow(const std::filesystem::path& path, DWORD share, const NodeObserver& observer) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto file = open_plain_for_append(path, share, observer);
        if (!file) return fail(file.error());
        if (*file) return std::move(**file);
        // A link or a second name at our file: ours is started anew rather than written through.
        if (attempt == 0) {
            if (Status replaced = write_file_no_follow(path, "", observer); !replaced) return fail(replaced.error());
        }
    }
    return fail("cannot open " + path_text(path) + " for appending");
}

Status append_file_no_follow(const std::filesystem::path& path, std::string_view bytes, const NodeObserver& observer) {
    auto file = open_plain_for_append(path, share_all, observer);
    if (!file) return fail(file.error());
    if (*file) return write_all_bytes((*file)->get(), bytes);
    // A link or a second name at our file: ours is started anew rather than written through.
    return write_file_no_follow(path, bytes, observer);
}

Status rename_file_no_follow(const std::filesystem::path& from, const std::filesystem::path& to,
                             const NodeObserver& observer) {
    const auto failed = [](const std::string& why) { return fail(why); };
    const auto by_name = observer.by_name(from);
    if (!by_name) return failed(system_error_text(ERROR_FILE_NOT_FOUND));
    const UniqueFileHandle file = open_no_follow(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all, OPEN_EXISTING);
    if (!file) return failed(last_error_text());
    const auto by_handle = observer.by_handle(file.get());
    if (!by_handle) return failed(by_handle.error());
    if (tree_step(*by_name, *by_handle) != TreeStep::delete_node) return failed("not a plain file: " + path_text(from));
    if (write_step(observer.by_name(to)) == WriteStep::refuse_folder) return failed("a folder is in the place of " + path_text(to));

    const std::wstring target = to.wstring();
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    const auto storage = std::make_unique<std::byte[]>(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(size))) {
        return failed(last_error_text());
    }
    return ok();
}

Result<UniqueFileHandle> open_folder_no_follow(const std::filesystem::path& folder, DWORD access,
                                               const NodeObserver& observer, DWORD share) {
    const auto failed = [](const std::string& why) { return fail(why); };
    const auto by_name = observer.by_name(folder);
    if (!by_name) return failed(system_error_text(ERROR_PATH_NOT_FOUND));
    UniqueFileHandle handle = open_no_follow(folder, access | FILE_READ_ATTRIBUTES, share, OPEN_EXISTING);
    if (!handle) return failed(last_error_text());
    const auto by_handle = observer.by_handle(handle.get());
    if (!by_handle) return failed(by_handle.error());
    if (tree_step(*by_name, *by_handle) != TreeStep::descend) return failed(not_a_real_folder_error + path_text(folder));
    return handle;
}

Status refuse_linked_folders(const std::vector<std::filesystem::path>& chain, const NodeObserver& observer) {
    std::vector<FolderFacts> facts;
    for (const auto& folder : chain) facts.push_back({path_text(folder), observer.by_name(folder)});
    if (auto error = linked_folder_error(facts)) return fail(*error);
    return ok();
}

}  // namespace kv
