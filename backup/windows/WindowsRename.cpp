// The new image renamed over DATA.BIN in one step: with POSIX semantics where the system has them,
// so that the earlier file may stay held meanwhile, else by name.
#include "WindowsFile.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace WindowsLayer {

namespace {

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
BOOL RenameWithPosixSemantics(const TOwned<THandle>& file, const std::wstring& name)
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
DWORD RenameOver(const TTarget& target, const TTemporary& temporary, TEarlier& earlier)
{
    if (RenameWithPosixSemantics(temporary.file, target.callPath) != FALSE)
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // Refused as unknown (older Windows 10, FAT volumes, some network shares, wine), or as if
    // DATA.BIN were open: a volume that takes the call but not its POSIX semantics (some FAT and
    // exFAT drivers, network shares, filter drivers) cannot replace the file that this generation
    // holds, and some refuse the call whatever is there. Whether another program has DATA.BIN
    // open, the rename by name tells.
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION)
        return error;
    // A rename by name cannot replace a file that is open, so the hold ends first. The new image
    // is still held until it has its name, so that no other generation takes it for a stale one.
    earlier.file.reset();
    if (WindowsCalls.MoveFileExW(temporary.name.c_str(), target.callPath.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE)
        return ERROR_SUCCESS;
    return GetLastError();
}

} // namespace

// Gives the new image the name DATA.BIN. The rename by name comes after the hold has ended, and
// another program may have opened DATA.BIN in that moment, which it cannot replace. While that
// program keeps it open, DATA.BIN is in use; once it has let go, held again, it is renamed over
// after all. The user may replace it, as the hold showed, so a rename refused every time met
// DATA.BIN open every time; with no DATA.BIN to hold, nobody has it open, and the refusal is the
// rename's own.
void PutInPlace(const TTarget& target, TTemporary& temporary, TEarlier& earlier)
{
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const DWORD error = RenameOver(target, temporary, earlier);
        if (error == ERROR_SUCCESS) {
            temporary.name.clear(); // it is DATA.BIN now, to be kept
            return;
        }
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            FailCreation(target, error);
        earlier.file = OpenEarlierFile(target); // the hold ended with the rename by name
        if (!earlier.file)
            FailCreation(target, error);
        if (attempt == Attempts)
            FailInUse(target);
    }
}

} // namespace WindowsLayer
