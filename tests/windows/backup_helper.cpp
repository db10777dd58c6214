// A second program for the Windows file tests.
//   backup_helper hold PATH   opens PATH for reading and writing without sharing, says "held",
//                             and keeps it until its standard input ends
//   backup_helper generate    generates DATA.BIN in its working folder again and again, until
//                             it is killed
#include "BackupGeneration.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

int wmain(int argc, wchar_t* argv[])
{
    if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0) {
        const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("failed %lu\n", GetLastError());
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
               got > 0) {
        }
        CloseHandle(file);
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"generate") == 0) {
        std::printf("generating\n");
        std::fflush(stdout);
        TBackupSettings settings;
        for (int i = 0;; ++i) {
            settings.CoinCount = i % 2 == 0 ? 1 : 2;
            (void)GenerateBackup(settings);
        }
    }
    std::fprintf(stderr, "usage: backup_helper hold PATH | generate\n");
    return 2;
}
