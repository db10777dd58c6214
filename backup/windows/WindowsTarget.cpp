// Where DATA.BIN is, what the system's errors come to and its words for them, the names of
// temporary files, and the clean-up of those that killed generations left.
#include "WindowsFile.h"

#include <random>
#include <string_view>

namespace WindowsLayer {

namespace {

// Our own temporary files, beside DATA.BIN: "DATA.BIN.<16 hex digits>.new".
constexpr FileLayer::TTemporaryNames<wchar_t> TemporaryNames{L"DATA.BIN.", L".new"};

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

// The system's words for an error, in the user's language; its code where it has none.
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

// The file name, plain ASCII.
const std::wstring& WideFileName()
{
    static const std::wstring name(BackupFileName,
                                   BackupFileName + std::char_traits<char>::length(BackupFileName));
    return name;
}

// The call path of a name beside DATA.BIN.
std::wstring InFolder(const TTarget& target, std::wstring_view name)
{
    return target.callPath.substr(0, target.callPath.size() - WideFileName().size()) +
           std::wstring(name);
}

} // namespace

std::string ShownPath(const TTarget& target) { return Utf8(target.shownPath); }

FileLayer::TRefusal Refusal(const TTarget&, DWORD error)
{
    const TBackupFailure kind = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                                    ? TBackupFailure::InUse
                                    : TBackupFailure::CannotCreate;
    return {kind, SystemText(error)};
}

std::string InUseText(const TTarget&) { return SystemText(ERROR_SHARING_VIOLATION); }

TTarget LocateTarget()
{
    const std::wstring& name = WideFileName();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = WindowsCalls.GetFullPathNameW(
            name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            const DWORD error = GetLastError();
            FailCreation(TTarget{.shownPath = name, .callPath = {}}, error);
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.assign(length, L'\0'); // too small: length counts the terminating zero
    }
    TTarget target;
    target.shownPath = full;
    if (full.starts_with(LR"(\\?\)"))
        target.callPath = full;
    else if (full.starts_with(LR"(\\)"))
        target.callPath = LR"(\\?\UNC\)" + full.substr(2);
    else
        target.callPath = LR"(\\?\)" + full;
    return target;
}

std::wstring FreshTemporaryName(const TTarget& target)
{
    static std::mt19937_64 generator{std::random_device{}()};
    return InFolder(target, TemporaryNames.Name(generator()));
}

// What a generation killed at any moment left behind: new images that never got their name. Each
// goes only when nothing has it open: the file of a generation still running in another copy of
// the program is held, and refuses an open that shares nothing.
void RemoveStaleTemporaries(const TTarget& target)
{
    const std::wstring pattern = InFolder(target, std::wstring(TemporaryNames.prefix) + L"*");
    WIN32_FIND_DATAW entry;
    const TOwned<TSearch> search(WindowsCalls.FindFirstFileW(pattern.c_str(), &entry));
    if (!search)
        return;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !TemporaryNames.IsTemporaryName(entry.cFileName))
            continue;
        const std::wstring path = InFolder(target, entry.cFileName);
        const TOwned<THandle> stale(WindowsCalls.CreateFileW(
            path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } while (WindowsCalls.FindNextFileW(search.get(), &entry) != FALSE);
}

} // namespace WindowsLayer
