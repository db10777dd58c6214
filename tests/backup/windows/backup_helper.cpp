// A second program for the Windows tests.
//   backup_helper hold PATH [shared]  opens PATH for reading and writing, sharing nothing (or,
//                                     with "shared", only deletion, as a generation holds its
//                                     files), says "held", and keeps it until its standard input
//                                     ends
//   backup_helper generate            generates DATA.BIN in its working folder again and again,
//                                     until it is killed
//   backup_helper generate COUNT      says "ready", waits for a line on its standard input, then
//                                     generates COUNT times and says how often each outcome came
//                                     ("<count> written", "<count> <failure> <path>" a line) and
//                                     "done"
//   backup_helper generate until-told the same, generating until a second line comes
//   backup_helper image FILE HEAD REST writes into FILE the expected image that HEAD, its first
//                                     15 bytes in hex ("69 69 00 ..."), and REST, "no-option" or
//                                     "every-option", write out (ExpectedImages.h)
// Each generation alternates the coin count between 1 and 2.
#include "BackupFile.h"
#include "ExpectedImages.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Generate(int i)
{
    TBackupSettings settings;
    settings.CoinCount = i % 2 == 0 ? 1 : 2;
    try {
        WriteBackupFile(BuildBackupImage(settings));
        return "written";
    } catch (const EBackupError& failure) {
        const char* kinds[] = {"cannot create", "in use", "write failed"};
        return kinds[static_cast<int>(failure.Kind)] + (" " + failure.FullPath);
    }
}

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int WriteImage(const wchar_t* path, const wchar_t* head, const wchar_t* rest)
{
    const std::vector<TByteRun>* runs = std::wcscmp(rest, L"no-option") == 0      ? &NoOption
                                        : std::wcscmp(rest, L"every-option") == 0 ? &EveryOption
                                                                                  : nullptr;
    if (runs == nullptr) {
        std::fprintf(stderr, "no such rest of an image: %ls\n", rest);
        return 2;
    }
    std::string narrowHead;
    for (const wchar_t* c = head; *c != L'\0'; ++c)
        narrowHead += *c < 0x80 ? static_cast<char>(*c) : '?';
    const TBackupImage image = WrittenOutImage(narrowHead.c_str(), *runs);
    const HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool whole = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written,
                                 nullptr) != FALSE &&
                       written == image.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return whole ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"hold") == 0) {
        const DWORD share =
            argc == 4 && std::wcscmp(argv[3], L"shared") == 0 ? FILE_SHARE_DELETE : 0;
        const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("failed %lu\n", GetLastError());
            return 1;
        }
        Say("held");
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        CloseHandle(file);
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"generate") == 0) {
        Say("generating");
        for (int i = 0;; ++i)
            (void)Generate(i);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"generate") == 0) {
        const bool untilTold = std::wcscmp(argv[2], L"until-told") == 0;
        const int count = untilTold ? 0 : static_cast<int>(std::wcstol(argv[2], nullptr, 10));
        Say("ready");
        if (!ReadFile(input, buffer, 1, &got, nullptr) || got == 0)
            return 1;
        const auto told = [input] {
            DWORD waiting = 0;
            return PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) == FALSE ||
                   waiting > 0;
        };
        std::map<std::string, int> outcomes;
        for (int i = 0; untilTold ? !told() : i < count; ++i)
            ++outcomes[Generate(i)];
        for (const auto& [outcome, times] : outcomes)
            std::printf("%d %s\n", times, outcome.c_str());
        Say("done");
        return 0;
    }
    if (argc == 5 && std::wcscmp(argv[1], L"image") == 0)
        return WriteImage(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: backup_helper hold PATH [shared] | generate [COUNT | until-told]"
                         " | image FILE HEAD REST\n");
    return 2;
}
