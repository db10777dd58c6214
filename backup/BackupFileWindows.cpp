// DATA.BIN on Windows. The earlier file is held while the new image goes to a temporary file
// beside it, takes the earlier file's attributes and access rules, reaches the disk, and is then
// renamed over DATA.BIN in one step, so that DATA.BIN holds its earlier bytes or the whole new
// image at every moment. Every Win32 call goes through WindowsCalls.
#include "BackupGeneration.h"
#include "WindowsCalls.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        close();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        return *this;
    }
    ~Handle() { close(); }

    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

    // Nothing is left to hear from a close: the image reached the disk with the flush before it.
    void close()
    {
        if (const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
            handle != INVALID_HANDLE_VALUE)
            (void)WindowsCalls.CloseHandle(handle);
    }

private:
    HANDLE handle_;
};

// Removes a file of ours on every path that did not hand it over.
class OwnedName
{
public:
    OwnedName() = default;
    OwnedName(const OwnedName&) = delete;
    OwnedName& operator=(const OwnedName&) = delete;
    ~OwnedName()
    {
        if (!path_.empty())
            (void)WindowsCalls.DeleteFileW(path_.c_str());
    }

    void own(std::wstring path) { path_ = std::move(path); }
    const std::wstring& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::wstring path_;
};

class LocalMemory
{
public:
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory()
    {
        if (memory_ != nullptr)
            (void)WindowsCalls.LocalFree(memory_);
    }

    PSECURITY_DESCRIPTOR* out() { return &memory_; }
    PSECURITY_DESCRIPTOR get() const { return memory_; }

private:
    PSECURITY_DESCRIPTOR memory_ = nullptr;
};

// UTF-16 as Windows keeps it to UTF-8 for the user's texts; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view text)
{
    const int length = static_cast<int>(text.size());
    const int size = length == 0 ? 0
                                 : WindowsCalls.WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                                                    nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WindowsCalls.WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr,
                                     nullptr);
    return result;
}

std::string SystemText(DWORD errorCode)
{
    wchar_t buffer[512];
    const DWORD length = WindowsCalls.FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode, 0, buffer,
        static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length == 0)
        return "System error " + std::to_string(errorCode);
    return Utf8(std::wstring_view(buffer, length));
}

// Where DATA.BIN is, as the user reads it and as the calls take it.
struct TargetPath
{
    std::wstring shown; // C:\Games\DATA.BIN
    std::wstring calls; // \\?\C:\Games\DATA.BIN: no length limit, no name rewritten
};

[[noreturn]] void ThrowCreationError(const std::wstring& shownPath, DWORD errorCode)
{
    throw EBackupError(CreationErrorText(Utf8(shownPath), SystemText(errorCode)));
}

[[noreturn]] void ThrowWriteError() { throw EBackupError(WriteErrorText); }

// The file name, plain ASCII.
const std::wstring& WideFileName()
{
    static const std::wstring name(BackupFileName,
                                   BackupFileName + std::char_traits<char>::length(BackupFileName));
    return name;
}

TargetPath ResolveTarget()
{
    const std::wstring& name = WideFileName();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        wchar_t* filePart = nullptr;
        const DWORD length = WindowsCalls.GetFullPathNameW(
            name.c_str(), static_cast<DWORD>(full.size()), full.data(), &filePart);
        if (length == 0)
            ThrowCreationError(name, GetLastError());
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.assign(length, L'\0'); // too small: length counts the terminating zero
    }
    TargetPath target;
    target.shown = full;
    if (full.starts_with(LR"(\\?\)"))
        target.calls = full;
    else if (full.starts_with(LR"(\\)"))
        target.calls = LR"(\\?\UNC\)" + full.substr(2);
    else
        target.calls = LR"(\\?\)" + full;
    return target;
}

// Our own temporary files, beside DATA.BIN: "DATA.BIN.<16 hex digits>.new".
constexpr std::wstring_view NewSuffix = L".new";
constexpr std::size_t RandomDigits = 16;

bool IsOurTemporary(std::wstring_view name, std::wstring_view base)
{
    if (name.size() != base.size() + 1 + RandomDigits + NewSuffix.size() ||
        !name.starts_with(base) || name[base.size()] != L'.' || !name.ends_with(NewSuffix))
        return false;
    for (std::size_t i = base.size() + 1; i < base.size() + 1 + RandomDigits; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')))
            return false;
    }
    return true;
}

// What a generation killed at any moment left behind: new images that never got their name. Each
// goes only when nothing has it open: the file of a generation still running in another copy of
// the program is held, and refuses an open that shares nothing.
void RemoveStaleTemporaries(const TargetPath& target)
{
    const std::wstring& base = WideFileName();
    const std::wstring pattern = target.calls + L".*";
    WIN32_FIND_DATAW entry;
    const HANDLE search = WindowsCalls.FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !IsOurTemporary(entry.cFileName, base))
            continue;
        const std::wstring path =
            target.calls.substr(0, target.calls.size() - base.size()) + entry.cFileName;
        const Handle stale(WindowsCalls.CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } while (WindowsCalls.FindNextFileW(search, &entry) != FALSE);
    (void)WindowsCalls.FindClose(search);
}

std::wstring TemporaryName(const TargetPath& target)
{
    static std::mt19937_64 generator{std::random_device{}()};
    wchar_t digits[RandomDigits + 1];
    std::swprintf(digits, std::size(digits), L"%016llx",
                  static_cast<unsigned long long>(generator()));
    return target.calls + L"." + digits + std::wstring(NewSuffix);
}

// The earlier file, opened as a creation for reading and writing would open it, and for the
// deletion that replacing it takes: one that another program has open, a read-only one, or one
// that the user may not replace stays as it is. Held until the new image has its name, so that no
// other program opens it meanwhile; the hold shares only deletion, which lets a rename with POSIX
// semantics replace it while it is held. Not there, the handle is empty.
Handle OpenEarlier(const TargetPath& target)
{
    Handle existing(WindowsCalls.CreateFileW(
        target.calls.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (const DWORD error = GetLastError(); !existing && error != ERROR_FILE_NOT_FOUND)
        ThrowCreationError(target.shown, error);
    return existing;
}

// What the new image takes over from the earlier file, as ReplaceFileW would have: its attributes
// and creation time, its access rules, and its owner and group.
struct TEarlierFile
{
    FILE_BASIC_INFO basic{};
    LocalMemory access; // the access rules alone, which any user may give a file of their own
    LocalMemory ownership;
    PSID owner = nullptr;
    PSID group = nullptr;
};

constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

void ReadEarlier(const Handle& existing, const TargetPath& target, TEarlierFile& earlier)
{
    if (WindowsCalls.GetFileInformationByHandleEx(existing.get(), FileBasicInfo, &earlier.basic,
                                                  sizeof earlier.basic) == FALSE)
        ThrowCreationError(target.shown, GetLastError());
    // Refused by the open already, except to a process that the system lets write anything (wine
    // run by root); that one would replace it, so it is refused here.
    if ((earlier.basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        ThrowCreationError(target.shown, ERROR_ACCESS_DENIED);
    DWORD error =
        WindowsCalls.GetSecurityInfo(existing.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, earlier.access.out());
    if (error == ERROR_SUCCESS)
        error = WindowsCalls.GetSecurityInfo(
            existing.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
            &earlier.owner, &earlier.group, nullptr, nullptr, earlier.ownership.out());
    if (error != ERROR_SUCCESS)
        ThrowCreationError(target.shown, error);
}

// A file that only this program reaches while the image goes into it: it shares nothing but
// deletion, which the rename by name needs. It takes the earlier file's access rules from the
// start, so that nobody who could not read that one reads this one.
Handle CreateTemporary(const TargetPath& target, const TEarlierFile* earlier, OwnedName& owned)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    // A new file grants its creator what it asks for, changing the owner included.
    DWORD access = GENERIC_WRITE | DELETE;
    if (earlier != nullptr) {
        attributes.lpSecurityDescriptor = earlier->access.get();
        access |= WRITE_OWNER;
    }
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        std::wstring path = TemporaryName(target);
        const HANDLE file = WindowsCalls.CreateFileW(path.c_str(), access, FILE_SHARE_DELETE,
                                                     earlier != nullptr ? &attributes : nullptr,
                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            owned.own(std::move(path));
            return Handle(file);
        }
        error = GetLastError();
    }
    ThrowCreationError(target.shown, error);
}

void TakeOverFromEarlier(const Handle& temporary, const TEarlierFile& earlier,
                         const TargetPath& target)
{
    // Kept where the user may set them; elsewhere the new file is the user's own, as any file that
    // they make.
    (void)WindowsCalls.SetSecurityInfo(temporary.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                       earlier.owner, earlier.group, nullptr, nullptr);
    // After the write, which would mark the file for backup again. Times of zero stay as they are.
    FILE_BASIC_INFO basic{};
    basic.CreationTime = earlier.basic.CreationTime;
    basic.FileAttributes = earlier.basic.FileAttributes & KeptAttributes;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (WindowsCalls.SetFileInformationByHandle(temporary.get(), FileBasicInfo, &basic,
                                                sizeof basic) == FALSE)
        ThrowCreationError(target.shown, GetLastError());
}

// FILE_RENAME_INFO as Windows 10 1607 widened it, with flags instead of ReplaceIfExists, and the
// class and flags that go with it: the mingw-w64 headers give them only to programs that require
// that version.
struct TRenameInfoEx
{
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength; // in bytes, without the terminating zero
    WCHAR FileName[1];
};
static_assert(offsetof(TRenameInfoEx, FileName) == offsetof(FILE_RENAME_INFO, FileName));
constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;

// Renames the open file over the name in one step; with POSIX semantics the file it replaces may
// still be open, by anyone who lets it be deleted.
BOOL RenameWithPosixSemantics(const Handle& file, const std::wstring& name)
{
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(TRenameInfoEx, FileName) + nameBytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<TRenameInfoEx*>(buffer.data());
    info->Flags = RenameReplaceIfExists | RenamePosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.c_str(), nameBytes + sizeof(wchar_t));
    return WindowsCalls.SetFileInformationByHandle(file.get(), RenameInfoEx, info,
                                                   static_cast<DWORD>(buffer.size()));
}

// One rename of the new image over DATA.BIN; the error, or ERROR_SUCCESS.
DWORD RenameOver(const TargetPath& target, const Handle& temporary,
                 const std::wstring& temporaryPath, Handle& existing)
{
    if (RenameWithPosixSemantics(temporary, target.calls) != FALSE)
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION)
        return error;
    // No POSIX semantics here (FAT volumes, some network shares, wine): a rename by name, which
    // cannot replace a file that is open, so the hold ends first. The new image is still held
    // until it has its name, so that no other generation takes it for a stale one.
    existing.close();
    if (WindowsCalls.MoveFileExW(temporaryPath.c_str(), target.calls.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE)
        return ERROR_SUCCESS;
    return GetLastError();
}

// Gives the new image the name DATA.BIN. Where the hold had to end before the rename, another
// program may have opened DATA.BIN in that moment, and the rename cannot replace it. While that
// program keeps it open, DATA.BIN is in use; once it has let go, held again, it is renamed over
// after all. The user may replace it, as the hold showed, so a rename refused every time met
// DATA.BIN open every time.
void PutInPlace(const TargetPath& target, const Handle& temporary,
                const std::wstring& temporaryPath, Handle& existing)
{
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const DWORD error = RenameOver(target, temporary, temporaryPath, existing);
        if (error == ERROR_SUCCESS)
            return;
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            ThrowCreationError(target.shown, error);
        if (attempt == Attempts)
            ThrowCreationError(target.shown, ERROR_SHARING_VIOLATION);
        existing.close();
        existing = OpenEarlier(target);
    }
}

} // namespace

void WriteBackupFile(const TBackupImage& image)
{
    const TargetPath target = ResolveTarget();
    RemoveStaleTemporaries(target);

    Handle existing = OpenEarlier(target);
    TEarlierFile earlier;
    if (existing)
        ReadEarlier(existing, target, earlier);

    OwnedName temporaryName;
    const Handle temporary = CreateTemporary(target, existing ? &earlier : nullptr, temporaryName);
    DWORD written = 0;
    if (WindowsCalls.WriteFile(temporary.get(), image.data(), static_cast<DWORD>(image.size()),
                               &written, nullptr) == FALSE ||
        written != image.size())
        ThrowWriteError();
    if (existing)
        TakeOverFromEarlier(temporary, earlier, target);
    if (WindowsCalls.FlushFileBuffers(temporary.get()) == FALSE)
        ThrowWriteError();

    PutInPlace(target, temporary, temporaryName.path(), existing);
    temporaryName.release();
}
