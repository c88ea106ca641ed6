// Level matrices and level scales arrive in workspace files and pasted cues, and level
// text is typed or sent over OSC. Whatever the bytes, decoding ends with a matrix or
// none, and a decoded matrix survives being used: read, edited, copied and archived.
#include "FuzzLog.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <cstddef>
#include <cstdint>

namespace {

// Reads, edits, copies and archives a decoded matrix, in that order. The cell edits change the
// matrix itself, while the structural edits go to the copy once it has been compared with its
// source.
void useMatrix(AudioLevelMatrix& matrix, const OrvAudioUtilitiesPtr& scale)
{
    matrix.setUtilities(scale);
    // The body writes entries back into this matrix, so the walk goes over a snapshot instead of
    // the entries being changed.
    for (const auto& [index, knobs] : matrix.entriesSnapshot()) {
        (void)index;
        (void)matrix.volumeAtRow(knobs->row(), knobs->column());
        // This is a value, so the halved level reaches the matrix only through
        // setInitialLevelEntry.
        AudioLevelEntry entry = matrix.initialLevelEntryAtRow(knobs->row(), knobs->column());
        entry.setLevel(entry.level() * 0.5F);
        matrix.setInitialLevelEntry(entry);
        matrix.setTrimLevelEntry(matrix.trimLevelEntryAtRow(knobs->row(), knobs->column()));
    }
    (void)matrix.gangEntries();
    (void)matrix.description();
    (void)matrix.routesAnyAudioInRows(4, 4, true);
    (void)matrix.sliderLevelsForOscWithColumns(4, true);
    const AudioLevelMatrixPtr copied = matrix.copy();
    (void)copied->isEqual(matrix);
    (void)copied->hasSameVolumesAs(matrix);
    // With 4 rows this moves row 0 to row 3; with none it moves 0 to 0, so no row of -1 is passed.
    copied->moveLevelsFromRow(0, copied->rows() > 0 ? copied->rows() - 1 : 0);
    copied->insertNewLevelsAtColumn(0);
    copied->deleteLevelsForRow(0);
    copied->setInitialLevelsToDefaultUpToRow(3, 3);
    (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(copied)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    // A static's initializer runs once per process, so later inputs skip this setup.
    static const bool quiet = [] {
        quietFuzzLog();
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Built anew for each input. It first parses the bytes as level text, and the same object then
    // serves as the scale of the decoded matrix.
    auto scale = std::make_shared<OrvAudioUtilities>();
    (void)scale->dbLevelForObjectValue(QString::fromUtf8(bytes));

    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(bytes, &error);
    if (!reader) {
        return 0;
    }
    // The root may be either of the two classes allowed here, and each has its own branch below;
    // any other result falls through both.
    const QVariant root =
        reader->decodeRootObjectOfClasses(orvArchiveClasses<AudioLevelMatrix, OrvAudioUtilities>());
    if (const AudioLevelMatrixPtr matrix = orvObjectCast<AudioLevelMatrix>(root)) {
        useMatrix(*matrix, scale);
    } else if (const OrvAudioUtilitiesPtr read = orvObjectCast<OrvAudioUtilities>(root)) {
        // Besides both ends and the middle of 0 to 1, the positions include one below and one
        // above that range.
        for (const double position : {-1.0, 0.0, 0.5, 1.0, 1.2}) {
            (void)read->sliderToLinear(position, true);
            (void)read->dbToSlider(read->sliderToDb(position, false), false);
        }
        (void)read->objectValueForDbLevel(-6.25);
    }
    return 0;
}
