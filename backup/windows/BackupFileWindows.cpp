// DATA.BIN on Windows: the road that a generation takes. The earlier file is held while the new
// image goes to a temporary file beside it, takes the earlier file's attributes and access rules,
// reaches the disk, and is then renamed over DATA.BIN in one step, so that DATA.BIN holds its
// earlier bytes or the whole new image at every moment. Every Win32 call goes through
// WindowsCalls.
#include "WindowsFile.h"

#include <utility>

namespace WindowsLayer {

namespace {

constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// What the new image is to take over from the earlier file.
void ReadEarlier(const TTarget& target, TEarlier& earlier)
{
    if (WindowsCalls.GetFileInformationByHandleEx(earlier.file.get(), FileBasicInfo, &earlier.basic,
                                                  sizeof earlier.basic) == FALSE)
        FailCreation(target, GetLastError());
    // Refused by the open already, except to a process that the system lets write anything (wine
    // run by root); that one would replace it, so it is refused here.
    if ((earlier.basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        FailCreation(target, ERROR_ACCESS_DENIED);
    DWORD error =
        WindowsCalls.GetSecurityInfo(earlier.file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, earlier.access.out());
    if (error == ERROR_SUCCESS)
        error = WindowsCalls.GetSecurityInfo(
            earlier.file.get(), SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &earlier.owner, &earlier.group,
            nullptr, nullptr, earlier.ownership.out());
    if (error != ERROR_SUCCESS)
        FailCreation(target, error);
}

// DATA.BIN as it was, held, with what the new image takes over from it; nothing when there is
// none.
TEarlier OpenEarlier(const TTarget& target)
{
    TEarlier earlier;
    earlier.file = OpenEarlierFile(target);
    if (earlier.file)
        ReadEarlier(target, earlier);
    return earlier;
}

// A file that only this program reaches while the image goes into it: it shares nothing but
// deletion, which the rename by name needs. It takes the earlier file's access rules from the
// start, so that nobody who could not read that one reads this one.
void CreateTemporary(TTemporary& temporary, const TTarget& target, const TEarlier& earlier)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    // A new file grants its creator what it asks for, changing the owner included.
    DWORD access = GENERIC_WRITE | DELETE;
    if (earlier.file) {
        attributes.lpSecurityDescriptor = earlier.access.get();
        access |= WRITE_OWNER;
    }
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < FileLayer::TemporaryNameAttempts && error == ERROR_FILE_EXISTS;
         ++attempt) {
        std::wstring path = FreshTemporaryName(target);
        temporary.file.reset(WindowsCalls.CreateFileW(path.c_str(), access, FILE_SHARE_DELETE,
                                                      earlier.file ? &attributes : nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (temporary.file) {
            temporary.name = std::move(path);
            return;
        }
        error = GetLastError();
    }
    FailCreation(target, error);
}

void WriteWhole(const TTarget& target, const TTemporary& temporary, const TBackupImage& image)
{
    DWORD written = 0;
    if (WindowsCalls.WriteFile(temporary.file.get(), image.data(), static_cast<DWORD>(image.size()),
                               &written, nullptr) == FALSE ||
        written != image.size())
        FailWrite(target);
}

// Gives the new image the earlier file's owner and group, attributes and creation time.
void CarryOwnership(const TTarget& target, const TEarlier& earlier, const TTemporary& temporary)
{
    // Kept where the user may set them; elsewhere the new file is the user's own, as any file that
    // they make.
    (void)WindowsCalls.SetSecurityInfo(temporary.file.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                       earlier.owner, earlier.group, nullptr, nullptr);
    // After the write, which would mark the file for backup again. Times of zero stay as they are.
    FILE_BASIC_INFO basic{};
    basic.CreationTime = earlier.basic.CreationTime;
    basic.FileAttributes = earlier.basic.FileAttributes & KeptAttributes;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (WindowsCalls.SetFileInformationByHandle(temporary.file.get(), FileBasicInfo, &basic,
                                                sizeof basic) == FALSE)
        FailCreation(target, GetLastError());
}

void Flush(const TTarget& target, const TTemporary& temporary)
{
    if (WindowsCalls.FlushFileBuffers(temporary.file.get()) == FALSE)
        FailWrite(target);
}

} // namespace

// The earlier file, opened as a creation for reading and writing would open it, and for the
// deletion that replacing it takes: one that another program has open, a read-only one, or one
// that the user may not replace stays as it is. Held until the new image has its name, so that no
// other program opens it meanwhile; the hold shares only deletion, which lets a rename with POSIX
// semantics replace it while it is held. Not there, the handle is empty.
TOwned<THandle> OpenEarlierFile(const TTarget& target)
{
    TOwned<THandle> file(WindowsCalls.CreateFileW(
        target.callPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (const DWORD error = GetLastError(); !file && error != ERROR_FILE_NOT_FOUND)
        FailCreation(target, error);
    return file;
}

} // namespace WindowsLayer

void WriteBackupFile(const TBackupImage& image)
{
    using namespace WindowsLayer;
    const TTarget target = LocateTarget();
    RemoveStaleTemporaries(target);

    TEarlier earlier = OpenEarlier(target);
    TTemporary temporary;
    CreateTemporary(temporary, target, earlier);
    WriteWhole(target, temporary, image);
    if (earlier.file)
        CarryOwnership(target, earlier, temporary);
    Flush(target, temporary);
    PutInPlace(target, temporary, earlier);
}
