// What the units of the Windows file layer share: the things that the road in
// BackupFileWindows.cpp works on, and its steps, each unit named for its concern.
#pragma once

#include "FileLayer.h"
#include "Owned.h"
#include "WindowsCalls.h"

#include <string>

namespace WindowsLayer {

struct THandle
{
    using TValue = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    // Nothing is left to hear from a close: the image reached the disk with the flush before it.
    static void Release(HANDLE handle) { (void)WindowsCalls.CloseHandle(handle); }
};

struct TSearch
{
    using TValue = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE search) { (void)WindowsCalls.FindClose(search); }
};

struct TLocalMemory
{
    using TValue = PSECURITY_DESCRIPTOR;
    static PSECURITY_DESCRIPTOR Empty() { return nullptr; }
    static void Release(PSECURITY_DESCRIPTOR memory) { (void)WindowsCalls.LocalFree(memory); }
};

// Where DATA.BIN goes, as the user reads it and as the calls take it.
struct TTarget
{
    using TError = DWORD;

    std::wstring shownPath; // C:\Games\DATA.BIN
    std::wstring callPath;  // \\?\C:\Games\DATA.BIN: no length limit, no name rewritten
};

// DATA.BIN as it was, held, and what the new image takes over from it, as ReplaceFileW would
// have: its attributes and creation time, its access rules, and its owner and group.
struct TEarlier
{
    TOwned<THandle> file; // none when there is no DATA.BIN
    FILE_BASIC_INFO basic{};
    TOwned<TLocalMemory> access; // the access rules alone, which any user may give a file of theirs
    TOwned<TLocalMemory> ownership;
    PSID owner = nullptr;
    PSID group = nullptr;
};

// A new file for the image, as this layer makes it: beside DATA.BIN, shared with nobody but for
// deletion.
struct TTemporaryFile
{
    TOwned<THandle> file;
    std::wstring name; // its full path, as the calls take it

    // Closed first: the name of a file that is still open would stay, pending, until it closes.
    void RemoveName()
    {
        file.reset();
        (void)WindowsCalls.DeleteFileW(name.c_str());
    }
};
using TTemporary = FileLayer::TTemporary<TTemporaryFile>;

// What the failures of FileLayer.h find here: a sharing or lock violation means that another
// program holds the file, and the system's words come from FormatMessageW.
std::string ShownPath(const TTarget& target);
FileLayer::TRefusal Refusal(const TTarget& target, DWORD error);
std::string InUseText(const TTarget& target);
using FileLayer::FailCreation;
using FileLayer::FailInUse;
using FileLayer::FailWrite;

// WindowsTarget.cpp: where DATA.BIN is, the names of temporary files, and the clean-up of those
// that killed generations left.
TTarget LocateTarget();
void RemoveStaleTemporaries(const TTarget& target);
std::wstring FreshTemporaryName(const TTarget& target);

// BackupFileWindows.cpp
TOwned<THandle> OpenEarlierFile(const TTarget& target);

// WindowsRename.cpp: the new image renamed over DATA.BIN.
void PutInPlace(const TTarget& target, TTemporary& temporary, TEarlier& earlier);

} // namespace WindowsLayer
