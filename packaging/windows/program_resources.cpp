// Prints what Explorer reads from a program file: the sizes in its main icon, and its version
// strings.   program_resources PROGRAM
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

#pragma pack(push, 2)
// Packed to 2, an entry takes 14 bytes and the first starts at offset 6, as the resource stores
// them; default alignment would make that 16 and 8.
struct IconDirectoryEntry
{
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct IconDirectory
{
    WORD reserved, type, count;
    // Stands for `count` entries, one after another in the resource.
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Prints nothing when the program has no version data or its 040904B0 block lacks the name.
void PrintVersion(const wchar_t* program, const wchar_t* name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    std::vector<BYTE> data(size);
    wchar_t* value = nullptr;
    UINT length = 0;
    wchar_t key[128];
    std::swprintf(key, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
    if (size != 0 && GetFileVersionInfoW(program, 0, size, data.data()) &&
        VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&value), &length))
        std::printf("%ls=%ls\n", name, value);
}

} // namespace

// Exits with 2 unless given one argument, and with 1 when that can't be loaded; a missing icon or
// string still gives 0.
int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2)
        return 2;
    // Loaded as data, so none of its code runs.
    const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
        return 1;
    if (const HRSRC group = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14))) {
        const auto* directory =
            static_cast<const IconDirectory*>(LockResource(LoadResource(module, group)));
        std::printf("icon");
        for (WORD i = 0; i < directory->count; ++i) {
            // One byte can't hold 256, which is stored as 0: widths 48 and 0 print as 48 and 256.
            const int width = directory->entries[i].width == 0 ? 256 : directory->entries[i].width;
            std::printf(" %d", width);
        }
        std::printf("\n");
    }
    FreeLibrary(module);
    for (const wchar_t* name :
         {L"FileVersion", L"ProductVersion", L"ProductName", L"OriginalFilename"})
        PrintVersion(argv[1], name);
    return 0;
}
