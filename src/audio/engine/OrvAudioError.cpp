/*
 * Builds the audio engine's error values. The named factories and the status translator pair a
 * code with a message key and pass both to make, which translates the key; a status without a
 * known meaning bypasses make and carries its number as text.
 */
#include "audio/engine/OrvAudioError.h"

#include "TovraBuildInfo.h"

#include <QCoreApplication>

QString OrvAudioError::domain()
{
    // The identifiers' reverse-domain prefix: the bundle identifier less the program name.
    QString prefix = QStringLiteral(TOVRA_BUNDLE_IDENTIFIER);
    // For example, "com.example.Player" is cut to "com.example", giving
    // "com.example.orvaudio.ErrorDomain". Without a dot the index is -1, which truncate treats as
    // 0, leaving an empty prefix.
    prefix.truncate(prefix.lastIndexOf(QLatin1Char('.')));
    return prefix + QStringLiteral(".orvaudio.ErrorDomain");
}

OrvError OrvAudioError::make(Code code, const char* key)
{
    // The key is both lookup text and fallback, so rewording it detaches existing translations.
    return errorWithErrorCode(code, {{QStringLiteral("NSLocalizedDescription"),
                                      QCoreApplication::translate("OrvAudioError", key)}});
}

OrvError OrvAudioError::cannotOpenAudioFile_InvalidMediaURL() { return make(InvalidMediaURL, "invalid media url"); }
OrvError OrvAudioError::cannotOpenAudioFile_ProtectedMedia() { return make(ProtectedMedia, "protected media"); }
OrvError OrvAudioError::cannotOpenAudioFile_FileMissing() { return make(FileMissing, "missing media file"); }
OrvError OrvAudioError::cannotOpenAudioFile_TooManyFilesOpen() { return make(TooManyFilesOpen, "too many files open"); }

OrvError OrvAudioError::cannotInitializeAudioEffect_ComponentMissing()
{
    return make(ComponentMissing, "audio component missing when initializing effect");
}

OrvError OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit()
{
    return make(CouldntGetAudioUnit, "could not get audio unit to connect when initializing effect");
}

// Zero is not treated as success: it would yield "Error 0", so call this only after a failure.
OrvError OrvAudioError::errorWithAudioToolboxErr(std::int32_t status)
{
    switch (static_cast<std::uint32_t>(status)) {
    case 0x7479703F: return make(FileMissing, "unsupported file type");  // 'typ?'
    case 0x6474613F: return make(CannotReadFile, "invalid file");        // 'dta?'
    case 0x70726D3F: return make(CannotReadFile, "file permission error");  // 'prm?'
    default: break;
    }
    if (status == -43) {
        return make(FileMissing, "file not found");
    }
    if (status == -42) {
        return make(TooManyFilesOpen, "too many files open");
    }
    // The number survives only in this text, as in "Error -50".
    return errorWithErrorCode(CannotReadFile,
                              {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("Error %1").arg(status)}});
}
