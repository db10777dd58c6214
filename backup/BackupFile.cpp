/*
 * Words each kind of backup failure with a string literal, so the returned text outlives the
 * exception.
 */
#include "BackupFile.h"

const char* EBackupError::what() const noexcept
{
    switch (Kind) {
    case TBackupFailure::CannotCreate:
        return "DATA.BIN can't be created";
    case TBackupFailure::InUse:
        return "DATA.BIN is in use";
    case TBackupFailure::WriteFailed:
        return "DATA.BIN could not be written";
    }
    // Only a Kind outside the enumerators gets here.
    return "DATA.BIN failed";
}
