// The Win32 calls that the Windows file layer makes, each reached through one table of function
// pointers, so that tests can make any of them fail and check what the layer leaves behind.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>

struct TWindowsCalls
{
    decltype(&::GetFullPathNameW) GetFullPathNameW;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::WriteFile) WriteFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
    decltype(&::LocalFree) LocalFree;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::FindFirstFileW) FindFirstFileW;
    decltype(&::FindNextFileW) FindNextFileW;
    decltype(&::FindClose) FindClose;
    decltype(&::FormatMessageW) FormatMessageW;
    decltype(&::WideCharToMultiByte) WideCharToMultiByte;
};

// The real calls.
extern const TWindowsCalls DefaultWindowsCalls;
// The calls in use; a test sets a member and restores them with `WindowsCalls =
// DefaultWindowsCalls`.
extern TWindowsCalls WindowsCalls;
