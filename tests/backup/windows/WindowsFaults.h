// Faults put into the Windows file layer through WindowsCalls: one call fails at the chosen
// occurrences, in the way that call fails, while every handle and rename is counted.
#pragma once

#include "WindowsCalls.h"

#include <QMetaType>
#include <QString>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Which call fails, at which of its occurrences, and how.
enum class TFaultKind
{
    Error,            // returns its failure with the error code, doing nothing
    DoneButFails,     // a rename: does it, then reports the failure
    OpenedByOther,    // a rename: another program opens DATA.BIN just before, and keeps it
    OpenedForAMoment, // a rename: another program has DATA.BIN open just then, and lets go
    OpenedSharingAll, // a rename: another program opens DATA.BIN just before, to delete or rename
                      // it, sharing everything, as a generation's hold lets it; and keeps it
};

// How a volume takes the rename with POSIX semantics, where it has none.
enum class TPosixRenames
{
    Unknown,              // refused as a class it does not know, as wine and older Windows 10 do
    RefusedAccessDenied,  // refused as access denied, DATA.BIN there or not, as filter drivers may
    DoneWithoutSemantics, // taken, and done as a rename by name, which cannot replace an open
                          // file: some FAT and exFAT drivers, network shares
};

struct TFault
{
    const char* call = nullptr;
    int occurrence = 0;
    DWORD error = 0;
    TFaultKind kind = TFaultKind::Error;
    int times = 1; // occurrences in a row, from that one on
};

struct TInjection
{
    TFault fault;
    int seen = 0;
    bool hit = false;
    int openHandles = 0; // opened through the table and not yet closed through it
    std::map<std::string, int> calls;
    std::vector<DWORD> writeSizes;
    // Every rename with POSIX semantics fails with this error without being tried, where set, as
    // on a system without them.
    DWORD posixRenameError = 0;
    // Every rename with POSIX semantics is done as a rename by name, where set.
    bool posixRenameWithoutSemantics = false;
    std::vector<QString> posixRenames;   // "flags name-length name" of each
    int renamed = 0;                     // renames that succeeded
    HANDLE other = INVALID_HANDLE_VALUE; // another program's DATA.BIN

    bool FailsNow(const char* call)
    {
        ++calls[call];
        if (fault.call == nullptr || std::string_view(call) != fault.call)
            return false;
        ++seen;
        if (seen < fault.occurrence || seen >= fault.occurrence + fault.times)
            return false;
        hit = true;
        return true;
    }
};
inline TInjection Injection;

constexpr auto PosixRename = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// DATA.BIN opened as another program would, sharing nothing, or, to delete or rename it,
// sharing everything.
inline HANDLE OpenAsOther(bool sharingAll = false)
{
    return CreateFileW(L"DATA.BIN", sharingAll ? DELETE : GENERIC_READ | GENERIC_WRITE,
                       sharingAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The rename with POSIX semantics of SetFileInformationByHandle done as the class that every
// version knows does it, by name: replacing where asked, but not a file that is open.
inline BOOL RenameWithoutPosixSemantics(HANDLE file, LPVOID buffer, DWORD size)
{
    std::vector<char> plain(static_cast<const char*>(buffer),
                            static_cast<const char*>(buffer) + size);
    DWORD flags = 0;
    std::memcpy(&flags, plain.data(), sizeof flags);
    std::memset(plain.data(), 0, sizeof flags);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(plain.data());
    info->ReplaceIfExists = (flags & 0x1) != 0;
    return DefaultWindowsCalls.SetFileInformationByHandle(file, FileRenameInfo, info, size);
}

inline void SetPosixRenames(TPosixRenames renames)
{
    switch (renames) {
    case TPosixRenames::Unknown:
        Injection.posixRenameError = ERROR_INVALID_PARAMETER;
        break;
    case TPosixRenames::RefusedAccessDenied:
        Injection.posixRenameError = ERROR_ACCESS_DENIED;
        break;
    case TPosixRenames::DoneWithoutSemantics:
        Injection.posixRenameWithoutSemantics = true;
        break;
    }
}

template <typename Signature> struct TRow;

// One wrapper per call: counts handles and renames, and fails the chosen occurrence the way that
// call fails.
template <typename R, typename... A> struct TRow<R (*)(A...)>
{
    using Function = R (*)(A...);

    template <Function TWindowsCalls::*Member, const char* Name> static R Call(A... arguments)
    {
        const auto real = DefaultWindowsCalls.*Member;
        constexpr std::string_view name = Name;
        constexpr bool renames = name == "MoveFileExW" || name == "SetFileInformationByHandle";
        [[maybe_unused]] bool isRename = name == "MoveFileExW";
        if constexpr (name == "WriteFile")
            Injection.writeSizes.push_back(std::get<2>(std::tuple{arguments...}));
        if constexpr (name == "SetFileInformationByHandle") {
            const auto& [file, kind, buffer, size] = std::tuple{arguments...};
            if (kind == PosixRename) {
                isRename = true;
                const auto* info = static_cast<const FILE_RENAME_INFO*>(buffer);
                DWORD flags = 0;
                std::memcpy(&flags, info, sizeof flags);
                Injection.posixRenames.push_back(QString("%1 %2 %3")
                                                     .arg(flags)
                                                     .arg(info->FileNameLength)
                                                     .arg(QString::fromWCharArray(info->FileName)));
                if (Injection.posixRenameError != 0) {
                    SetLastError(Injection.posixRenameError);
                    return FALSE;
                }
            }
            (void)file;
            (void)size;
        }
        if (Injection.FailsNow(Name)) {
            if constexpr (name == "CloseHandle" || name == "FindClose") {
                real(arguments...); // a close that reports a failure still closes
                --Injection.openHandles;
                SetLastError(Injection.fault.error);
                return FALSE;
            } else if constexpr (renames) {
                if (Injection.fault.kind != TFaultKind::Error)
                    return FailRename<Name>(real, isRename, arguments...);
            }
            SetLastError(Injection.fault.error);
            if constexpr (name == "GetSecurityInfo" || name == "SetSecurityInfo")
                return Injection.fault.error;
            else if constexpr (std::is_same_v<R, HANDLE>)
                return INVALID_HANDLE_VALUE;
            else
                return R{};
        }
        const R result = Real<Name>(real, isRename, arguments...);
        if constexpr (name == "CreateFileW" || name == "FindFirstFileW") {
            if (result != INVALID_HANDLE_VALUE)
                ++Injection.openHandles;
        } else if constexpr (name == "CloseHandle" || name == "FindClose") {
            if (result != FALSE)
                --Injection.openHandles;
        } else if constexpr (renames) {
            Injection.renamed += isRename && result != FALSE;
        }
        return result;
    }

    // The real call, or the stand-in for a volume without POSIX semantics.
    template <const char* Name>
    static R Real(Function real, [[maybe_unused]] bool isRename, A... arguments)
    {
        if constexpr (std::string_view(Name) == "SetFileInformationByHandle") {
            if (isRename && Injection.posixRenameWithoutSemantics) {
                const auto& [file, kind, buffer, size] = std::tuple{arguments...};
                (void)kind;
                return RenameWithoutPosixSemantics(file, buffer, size);
            }
        }
        return real(arguments...);
    }

    template <const char* Name> static R FailRename(Function real, bool isRename, A... arguments)
    {
        switch (Injection.fault.kind) {
        case TFaultKind::DoneButFails:
            if (Real<Name>(real, isRename, arguments...) != FALSE && isRename)
                ++Injection.renamed;
            SetLastError(Injection.fault.error);
            return FALSE;
        case TFaultKind::OpenedByOther:
        case TFaultKind::OpenedForAMoment:
        case TFaultKind::OpenedSharingAll: {
            Injection.other = OpenAsOther(Injection.fault.kind == TFaultKind::OpenedSharingAll);
            const R result = Real<Name>(real, isRename, arguments...);
            const DWORD error = GetLastError();
            if (Injection.fault.kind == TFaultKind::OpenedForAMoment)
                CloseHandle(std::exchange(Injection.other, INVALID_HANDLE_VALUE));
            Injection.renamed += isRename && result != FALSE;
            SetLastError(error);
            return result;
        }
        case TFaultKind::Error:
            break;
        }
        SetLastError(Injection.fault.error);
        return FALSE;
    }
};

// FormatMessageW's va_list* carries an attribute that a template argument drops; harmless here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define DORVAK_CALL(name)                                                                          \
    {                                                                                              \
#name, [] {                                                             \
    static constexpr char callName[] = #name;                                                     \
    WindowsCalls.name = &TRow<decltype(TWindowsCalls::name)>::Call<&TWindowsCalls::name, callName>; \
}                          \
    }

struct TCallRow
{
    const char* name;
    void (*install)();
};

// Every call of the table but LocalFree, whose failure nobody could act on.
inline const TCallRow CallRows[] = {
    DORVAK_CALL(GetFullPathNameW),
    DORVAK_CALL(CreateFileW),
    DORVAK_CALL(WriteFile),
    DORVAK_CALL(FlushFileBuffers),
    DORVAK_CALL(CloseHandle),
    DORVAK_CALL(GetFileInformationByHandleEx),
    DORVAK_CALL(SetFileInformationByHandle),
    DORVAK_CALL(GetSecurityInfo),
    DORVAK_CALL(SetSecurityInfo),
    DORVAK_CALL(MoveFileExW),
    DORVAK_CALL(DeleteFileW),
    DORVAK_CALL(FindFirstFileW),
    DORVAK_CALL(FindNextFileW),
    DORVAK_CALL(FindClose),
    DORVAK_CALL(FormatMessageW),
    DORVAK_CALL(WideCharToMultiByte),
};
#undef DORVAK_CALL
#pragma GCC diagnostic pop

// Installs the counting wrappers on every row, with one fault or none.
inline void Inject(const TFault& fault)
{
    Injection = {};
    Injection.fault = fault;
    for (const TCallRow& row : CallRows)
        row.install();
}

inline void RestoreCalls()
{
    WindowsCalls = DefaultWindowsCalls;
    if (Injection.other != INVALID_HANDLE_VALUE)
        CloseHandle(std::exchange(Injection.other, INVALID_HANDLE_VALUE));
}

static_assert(sizeof CallRows / sizeof CallRows[0] + 1 ==
                  sizeof(TWindowsCalls) / sizeof(void (*)()),
              "a call of the table has no row");

Q_DECLARE_METATYPE(TFault)
Q_DECLARE_METATYPE(TPosixRenames)
