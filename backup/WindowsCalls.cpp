/*
 * Keeps the real Windows functions in a constant table and a changeable copy for callers to go
 * through.
 */
#include "WindowsCalls.h"

const TWindowsCalls DefaultWindowsCalls = {
    .GetFullPathNameW = &::GetFullPathNameW,
    .CreateFileW = &::CreateFileW,
    .ReadFile = &::ReadFile,
    .WriteFile = &::WriteFile,
    .FlushFileBuffers = &::FlushFileBuffers,
    .CloseHandle = &::CloseHandle,
    .GetSecurityInfo = &::GetSecurityInfo,
    .LocalFree = &::LocalFree,
    .ReplaceFileW = &::ReplaceFileW,
    .MoveFileExW = &::MoveFileExW,
    .DeleteFileW = &::DeleteFileW,
    .GetFileAttributesW = &::GetFileAttributesW,
    .FindFirstFileW = &::FindFirstFileW,
    .FindNextFileW = &::FindNextFileW,
    .FindClose = &::FindClose,
    .FormatMessageW = &::FormatMessageW,
    .WideCharToMultiByte = &::WideCharToMultiByte,
};

// Must stay below DefaultWindowsCalls: objects in one source file are initialized in order, and
// this one copies the other's pointers.
TWindowsCalls WindowsCalls = DefaultWindowsCalls;
