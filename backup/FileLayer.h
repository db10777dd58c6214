// What both file layers keep alike, written once: the failures, each naming DATA.BIN; the
// temporary file that takes the image, and the names that mark such files as ours; how many fresh
// names a generation tries. Each layer's own header (posix/PosixFile.h, windows/WindowsFile.h)
// gives what differs, with its TTarget and beside it, where the failures below find it:
//   TTarget::TError                                the system's error codes
//   std::string ShownPath(const TTarget&)          DATA.BIN's full path as the user knows it, in
//                                                  UTF-8
//   TRefusal Refusal(const TTarget&, TError)       what an error of the system comes to
//   std::string InUseText(const TTarget&)          the system's words for a file that another
//                                                  program holds, where it has any
#pragma once

#include "BackupFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace FileLayer {

// Fresh temporary names tried, in case others took them meanwhile, before a generation gives up.
inline constexpr int TemporaryNameAttempts = 100;

// Temporary files are named <prefix><16 hex digits><suffix>, each layer with a prefix and a suffix
// of its own, so that a later generation can recognise one that a killed run left behind.
template <typename TChar> struct TTemporaryNames
{
    static constexpr std::size_t Digits = 16;

    std::basic_string_view<TChar> prefix;
    std::basic_string_view<TChar> suffix;

    // The name with the number's digits, in lower case.
    std::basic_string<TChar> Name(unsigned long long number) const
    {
        char digits[Digits + 1];
        std::snprintf(digits, sizeof digits, "%016llx", number);
        std::basic_string<TChar> name(prefix);
        name.append(digits, digits + Digits);
        name += suffix;
        return name;
    }

    bool IsTemporaryName(std::basic_string_view<TChar> name) const
    {
        if (name.size() != prefix.size() + Digits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            return false;
        const std::basic_string_view<TChar> digits = name.substr(prefix.size(), Digits);
        return std::all_of(digits.begin(), digits.end(), [](TChar c) {
            return (c >= TChar('0') && c <= TChar('9')) || (c >= TChar('a') && c <= TChar('f'));
        });
    }
};

// A new file for the image. Its name, while it has one of its own, goes when this does; once the
// file has become DATA.BIN, the layer clears the name and the file stays. TFile is the layer's
// own: the file, its name, where it is, and RemoveName().
template <typename TFile> class TTemporary : public TFile
{
public:
    using TFile::TFile;
    TTemporary() = default;
    TTemporary(const TTemporary&) = delete;
    TTemporary& operator=(const TTemporary&) = delete;
    ~TTemporary()
    {
        if (!this->name.empty())
            this->RemoveName();
    }
};

// What a refusal of the system comes to: the kind of failure, and the system's own words for it.
struct TRefusal
{
    TBackupFailure kind;
    std::string systemText;
};

// DATA.BIN can't be made or replaced, or another program holds it, as the system's error says.
template <typename TTarget>
[[noreturn]] void FailCreation(const TTarget& target, typename TTarget::TError error)
{
    TRefusal refusal = Refusal(target, error);
    throw EBackupError(refusal.kind, ShownPath(target), std::move(refusal.systemText));
}

template <typename TTarget> [[noreturn]] void FailInUse(const TTarget& target)
{
    throw EBackupError(TBackupFailure::InUse, ShownPath(target), InUseText(target));
}

// The image did not reach the disk whole.
template <typename TTarget> [[noreturn]] void FailWrite(const TTarget& target)
{
    throw EBackupError(TBackupFailure::WriteFailed, ShownPath(target));
}

} // namespace FileLayer
