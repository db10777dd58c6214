// DATA.BIN on Windows. The earlier file is held without sharing while the new image goes to a
// temporary file beside it, reaches the disk, and replaces it; every Win32 call goes through
// WindowsCalls.
#include "BackupGeneration.h"
#include "WindowsCalls.h"

#include <cstdint>
#include <cwchar>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace {

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { (void)close(); }

    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

    // The one close whose result matters: the last chance to hear of a failed write.
    bool close()
    {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || WindowsCalls.CloseHandle(handle) != FALSE;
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

// Our own temporary files, beside DATA.BIN: "DATA.BIN.<16 hex digits>.new" for a new image,
// ".old" for the earlier file while it is being replaced.
constexpr std::wstring_view NewSuffix = L".new";
constexpr std::wstring_view OldSuffix = L".old";
constexpr std::size_t RandomDigits = 16;

bool IsOurTemporary(std::wstring_view name, std::wstring_view base, std::wstring_view& suffix)
{
    if (name.size() != base.size() + 1 + RandomDigits + NewSuffix.size() ||
        !name.starts_with(base) || name[base.size()] != L'.')
        return false;
    for (std::size_t i = base.size() + 1; i < base.size() + 1 + RandomDigits; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')))
            return false;
    }
    suffix = name.substr(name.size() - NewSuffix.size());
    return suffix == NewSuffix || suffix == OldSuffix;
}

bool Exists(const std::wstring& path)
{
    return WindowsCalls.GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a generation killed at any moment left behind: new images that never got their name, and
// the earlier file of a replacement that went no further. An earlier file whose DATA.BIN is gone
// gets its name back; the rest go. Files that a live generation holds refuse the deletion.
void RemoveStaleTemporaries(const TargetPath& target)
{
    const std::wstring& base = WideFileName();
    const std::wstring pattern = target.calls + L".*";
    WIN32_FIND_DATAW entry;
    const HANDLE search = WindowsCalls.FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring_view suffix;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !IsOurTemporary(entry.cFileName, base, suffix))
            continue;
        const std::wstring path =
            target.calls.substr(0, target.calls.size() - base.size()) + entry.cFileName;
        if (suffix == OldSuffix && !Exists(target.calls)) {
            // Kept when it cannot get its name back: it may be all that is left of DATA.BIN.
            (void)WindowsCalls.MoveFileExW(path.c_str(), target.calls.c_str(),
                                           MOVEFILE_WRITE_THROUGH);
            continue;
        }
        (void)WindowsCalls.DeleteFileW(path.c_str());
    } while (WindowsCalls.FindNextFileW(search, &entry) != FALSE);
    (void)WindowsCalls.FindClose(search);
}

std::wstring TemporaryName(const TargetPath& target, std::wstring_view suffix)
{
    static std::mt19937_64 generator{std::random_device{}()};
    wchar_t digits[RandomDigits + 1];
    std::swprintf(digits, std::size(digits), L"%016llx",
                  static_cast<unsigned long long>(generator()));
    return target.calls + L"." + digits + std::wstring(suffix);
}

// A file that only its owner's handle reaches while the image goes into it; it takes the earlier
// file's access rules from the start, so that nobody who could not read that one reads this one.
Handle CreateTemporary(const TargetPath& target, PSECURITY_DESCRIPTOR security, OwnedName& owned)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        std::wstring path = TemporaryName(target, NewSuffix);
        const HANDLE file = WindowsCalls.CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                                     security != nullptr ? &attributes : nullptr,
                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            owned.own(std::move(path));
            return Handle(file);
        }
        error = GetLastError();
    }
    ThrowCreationError(target.shown, error);
}

bool HoldsImage(const std::wstring& path, const TBackupImage& image)
{
    Handle file(WindowsCalls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    TBackupImage contents;
    DWORD got = 0;
    std::uint8_t beyond = 0;
    DWORD more = 0;
    return WindowsCalls.ReadFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()),
                                 &got, nullptr) != FALSE &&
           got == contents.size() && contents == image &&
           WindowsCalls.ReadFile(file.get(), &beyond, 1, &more, nullptr) != FALSE && more == 0;
}

// ReplaceFileW failed; its codes leave different states (the earlier file under its own name or
// the backup name, the new image under the temporary name or already under DATA.BIN). Puts one
// of the two under DATA.BIN, the new one when it can, and says whether DATA.BIN holds the image.
bool RecoverFromReplacement(const TargetPath& target, const std::wstring& temporary,
                            OwnedName& backup, const TBackupImage& image)
{
    if (!Exists(target.calls)) {
        if (Exists(temporary) && WindowsCalls.MoveFileExW(temporary.c_str(), target.calls.c_str(),
                                                          MOVEFILE_WRITE_THROUGH) != FALSE)
            return HoldsImage(target.calls, image);
        // Left for the next generation to put back when it cannot be put back now.
        if (WindowsCalls.MoveFileExW(backup.path().c_str(), target.calls.c_str(),
                                     MOVEFILE_WRITE_THROUGH) == FALSE &&
            Exists(backup.path()))
            backup.release();
        return false;
    }
    return HoldsImage(target.calls, image);
}

} // namespace

void WriteBackupFile(const TBackupImage& image)
{
    const TargetPath target = ResolveTarget();
    RemoveStaleTemporaries(target);

    // The earlier file, opened as a creation for reading and writing without sharing would open
    // it: a file that another program holds, or a read-only one, stays as it is.
    Handle existing(WindowsCalls.CreateFileW(target.calls.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    if (const DWORD error = GetLastError(); !existing && error != ERROR_FILE_NOT_FOUND)
        ThrowCreationError(target.shown, error);
    // Refused by the open above, except to a process that the system lets write anything (wine
    // run by root); then ReplaceFileW would refuse it halfway, so it is refused here.
    if (existing) {
        const DWORD attributes = WindowsCalls.GetFileAttributesW(target.calls.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            ThrowCreationError(target.shown, ERROR_ACCESS_DENIED);
    }

    LocalMemory security;
    if (existing) {
        const DWORD error =
            WindowsCalls.GetSecurityInfo(existing.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, security.out());
        if (error != ERROR_SUCCESS)
            ThrowCreationError(target.shown, error);
    }

    OwnedName temporaryName;
    Handle temporary = CreateTemporary(target, security.get(), temporaryName);
    const std::wstring temporaryPath = temporaryName.path();
    DWORD written = 0;
    if (WindowsCalls.WriteFile(temporary.get(), image.data(), static_cast<DWORD>(image.size()),
                               &written, nullptr) == FALSE ||
        written != image.size())
        ThrowWriteError();
    if (WindowsCalls.FlushFileBuffers(temporary.get()) == FALSE || !temporary.close())
        ThrowWriteError();

    if (!existing) {
        if (WindowsCalls.MoveFileExW(temporaryPath.c_str(), target.calls.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE)
            ThrowCreationError(target.shown, GetLastError());
        temporaryName.release();
        return;
    }

    // ReplaceFileW keeps the earlier file's attributes and security, but cannot replace a file
    // that is still held without sharing: the hold ends here.
    (void)existing.close();
    // A backup name keeps the earlier file under a name of ours whatever step fails. The new file
    // has the earlier one's access rules already, so a user who may write DATA.BIN but not change
    // its rules still replaces it.
    OwnedName backup;
    backup.own(TemporaryName(target, OldSuffix));
    if (WindowsCalls.ReplaceFileW(target.calls.c_str(), temporaryPath.c_str(),
                                  backup.path().c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                  nullptr, nullptr) != FALSE) {
        temporaryName.release();
        return;
    }
    const DWORD error = GetLastError();
    if (RecoverFromReplacement(target, temporaryPath, backup, image)) {
        temporaryName.release();
        return;
    }
    ThrowCreationError(target.shown, error);
}
