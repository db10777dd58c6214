/*
 * Binds the table of Win32 entry points that the Windows code calls through to the system's own
 * functions.
 */
#include "WindowsCalls.h"

// Designated initializers must keep the order in which TWindowsCalls declares its members.
const TWindowsCalls DefaultWindowsCalls = {
    .GetFullPathNameW = &::GetFullPathNameW,
    .CreateFileW = &::CreateFileW,
    .WriteFile = &::WriteFile,
    .FlushFileBuffers = &::FlushFileBuffers,
    .CloseHandle = &::CloseHandle,
    .GetFileInformationByHandleEx = &::GetFileInformationByHandleEx,
    .SetFileInformationByHandle = &::SetFileInformationByHandle,
    .GetSecurityInfo = &::GetSecurityInfo,
    .SetSecurityInfo = &::SetSecurityInfo,
    .LocalFree = &::LocalFree,
    .MoveFileExW = &::MoveFileExW,
    .DeleteFileW = &::DeleteFileW,
    .FindFirstFileW = &::FindFirstFileW,
    .FindNextFileW = &::FindNextFileW,
    .FindClose = &::FindClose,
    .FormatMessageW = &::FormatMessageW,
    .WideCharToMultiByte = &::WideCharToMultiByte,
};

// A modifiable copy: replacing an entry here redirects later calls made through it and leaves the
// defaults intact. Defined after them, since it copies their values.
TWindowsCalls WindowsCalls = DefaultWindowsCalls;
