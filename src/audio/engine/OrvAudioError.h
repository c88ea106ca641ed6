#pragma once

#include "core/OrvErrorDomain.h"

#include <cstdint>

// The audio engine's errors: a file that cannot be opened, an effect that cannot be
// initialised. Each carries one message, its localized description; the untranslated
// messages are the English texts.
class OrvAudioError : public OrvErrorDomainFamily<OrvAudioError> {
public:
    enum Code : long long {
        InvalidMediaURL = 1,
        ProtectedMedia = 2,
        FileMissing = 3,
        TooManyFilesOpen = 4,
        CannotReadFile = 5,
        ComponentMissing = 6,
        CouldntGetAudioUnit = 7,
    };

    // "<bundle identifier prefix>.orvaudio.ErrorDomain"
    static QString domain();

    static OrvError cannotOpenAudioFile_InvalidMediaURL();
    static OrvError cannotOpenAudioFile_ProtectedMedia();
    static OrvError cannotOpenAudioFile_FileMissing();
    static OrvError cannotOpenAudioFile_TooManyFilesOpen();
    static OrvError cannotInitializeAudioEffect_ComponentMissing();
    static OrvError cannotInitializeAudioEffect_CouldntGetAudioUnit();
    // A file-reading status: the four-character codes "typ?", "dta?" and "prm?", -43 (not
    // found) and -42 (too many files); any other gives code 5 with "Error <status>".
    static OrvError errorWithAudioToolboxErr(std::int32_t status);

private:
    static OrvError make(Code code, const char* key);
};
