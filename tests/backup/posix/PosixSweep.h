// The sweep of the POSIX file layer: the scenarios it runs, each a road that a generation takes,
// and the rule that it checks after every generation with a fault put in.
#pragma once

#include "BackupFixtures.h"
#include "BackupOutcome.h"
#include "PosixFaults.h"
#include "PosixFileRecord.h"
#include "WorkFolder.h"

#include <QFile>
#include <QTest>

#include <optional>

#include <sys/stat.h>

// What DATA.BIN is before the generation.
enum class TEarlierFile
{
    None,
    File,
    FileWithSecondName, // a hard link, "second-name"
    LinkToFile,         // a symbolic link to "saved.bin"
    Fifo,               // with a reader that this test holds
};

struct TScenario
{
    const char* name;
    TEarlierFile earlier;
    qsizetype earlierSize = 0;
    TConditions conditions = {};
    const char* staleName = nullptr; // a temporary file that a killed run left
    bool owned = false;              // DATA.BIN has an ACL, a user attribute and a flag
    bool inPlace = false;            // the image is written over the earlier bytes
    bool failsAnyway = false;        // even when nothing is injected
};

inline const TScenario NewFile = {.name = "new file", .earlier = TEarlierFile::None};
inline const TScenario NewFileUnlisted = {.name =
                                              "new file, no unnamed files, folder can't be listed",
                                          .earlier = TEarlierFile::None,
                                          .conditions = {.noUnnamedFiles = true, .unlisted = true}};
inline const TScenario Replace = {
    .name = "replace", .earlier = TEarlierFile::File, .earlierSize = 100};
inline const TScenario ReplaceOwned = {.name =
                                           "replace a file with an ACL, an attribute and a flag",
                                       .earlier = TEarlierFile::File,
                                       .earlierSize = 100,
                                       .owned = true};
inline const TScenario ReplaceWithoutUnnamedFiles = {.name = "replace, no unnamed files",
                                                     .earlier = TEarlierFile::File,
                                                     .earlierSize = 100,
                                                     .conditions = {.noUnnamedFiles = true}};
inline const TScenario ReplaceUnnameable = {.name = "replace, no /proc to name an unnamed file by",
                                            .earlier = TEarlierFile::File,
                                            .earlierSize = 100,
                                            .conditions = {.noProc = true}};
inline const TScenario ReplaceWithStale = {.name = "replace, a killed run's temporary left",
                                           .earlier = TEarlierFile::File,
                                           .earlierSize = 100,
                                           .staleName = ".DATA.BIN-0123456789abcdef.tmp"};
inline const TScenario ReplaceUnlistedWithStale = {
    .name = "replace, folder can't be listed, a killed run's temporary left",
    .earlier = TEarlierFile::File,
    .earlierSize = 100,
    .conditions = {.unlisted = true},
    .staleName = ".DATA.BIN-0000000000000000.tmp"};
inline const TScenario InPlaceShorter = {
    .name = "in place, folder refuses new files, shorter earlier file",
    .earlier = TEarlierFile::File,
    .earlierSize = 100,
    .conditions = {.newFileError = EACCES},
    .inPlace = true};
inline const TScenario InPlaceLonger = {
    .name = "in place, folder refuses new files, longer earlier file",
    .earlier = TEarlierFile::File,
    .earlierSize = 10000,
    .conditions = {.newFileError = EACCES},
    .inPlace = true};
inline const TScenario InPlaceNoRoom = {
    .name = "in place, no room for a new file, earlier file as long as the image",
    .earlier = TEarlierFile::File,
    .earlierSize = 8192,
    .conditions = {.newFileError = ENOSPC},
    .inPlace = true};
inline const TScenario InPlaceSecondName = {.name = "in place, a file with a second name",
                                            .earlier = TEarlierFile::FileWithSecondName,
                                            .earlierSize = 100,
                                            .inPlace = true};
inline const TScenario InPlaceThroughLink = {
    .name = "in place through a symbolic link, longer earlier file, with an ACL",
    .earlier = TEarlierFile::LinkToFile,
    .earlierSize = 10000,
    .owned = true,
    .inPlace = true};
inline const TScenario FifoWithReader = {.name = "FIFO with a reader",
                                         .earlier = TEarlierFile::Fifo};
inline const TScenario FifoReaderLeaves = {.name = "FIFO whose reader leaves",
                                           .earlier = TEarlierFile::Fifo,
                                           .conditions = {.readerLeaves = true},
                                           .failsAnyway = true};

inline const TScenario* const Scenarios[] = {
    &NewFile,
    &NewFileUnlisted,
    &Replace,
    &ReplaceOwned,
    &ReplaceWithoutUnnamedFiles,
    &ReplaceUnnameable,
    &ReplaceWithStale,
    &ReplaceUnlistedWithStale,
    &InPlaceShorter,
    &InPlaceLonger,
    &InPlaceNoRoom,
    &InPlaceSecondName,
    &InPlaceThroughLink,
    &FifoWithReader,
    &FifoReaderLeaves,
};

Q_DECLARE_METATYPE(const TScenario*)

inline QByteArray EarlierBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// Runs the scenarios with faults put in, each in a fresh folder, and checks the rule.
class TSweep
{
public:
    // An ACL naming a reader, as setfacl makes it, for the scenarios whose DATA.BIN is owned;
    // none where the file system has no ACLs.
    static inline QByteArray AclOfAReader;
    static bool CanRun(const TScenario& scenario)
    {
        return !scenario.owned || !AclOfAReader.isEmpty();
    }

    // Sets up the scenario and runs one generation with the given faults.
    TOutcome Generate(const TScenario& scenario, const TFault& fault, const TFault& second = {});
    // Checks the rule after a generation with the given faults; a failed check fails the test.
    void CheckTheRule(const TScenario& scenario, const TFault& fault, const TFault& second,
                      const TOutcome& outcome);
    // What the FIFO's reader has received since it last looked.
    static QByteArray ReceivedByTheReader();
    void Clear();

    // What the next generation in the same folder, with nothing failing, comes to.
    static TOutcome Expected(const TScenario& scenario)
    {
        return scenario.failsAnyway ? WriteFailed().in(QDir::currentPath()) : Written();
    }

private:
    bool SetUp(const TScenario& scenario);

    std::optional<TWorkFolder> work_;
    TFileRecord earlierRecord_;
    int descriptorsBefore_ = 0; // the generation's own, the FIFO's reader counted apart
    QString escaped_;           // a failure of another type than the layer's, which none may be
};
