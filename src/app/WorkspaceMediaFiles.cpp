/*
 * Lists the media below a folder as nested maps and copies a media file into a folder without
 * overwriting a different one. A file's type comes from its extension alone, through one table,
 * and is then matched against the wanted types either exactly or by the general types its kind
 * conforms to. The base-path queries go through filesFromPath, which resolves the confining folder
 * and starts the recursive listFolder. One Listing travels through that whole walk and carries the
 * wanted types, the limit and the folders already seen.
 */
#include "app/Workspace.h"

#include "log/TLog.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

enum class MediaKind { Audio, Midi, Movie, Image };

struct MediaType {
    QString identifier;
    MediaKind kind;
};

// The media a show uses, by extension (lower case).
const QHash<QString, MediaType>& mediaTypesByExtension()
{
    // Filled on the first call and only read afterwards; C++ guarantees that a function-local
    // static is initialised once even when threads race for it.
    static const QHash<QString, MediaType> types = [] {
        QHash<QString, MediaType> table;
        const auto add = [&table](std::initializer_list<const char*> extensions, const char* identifier, MediaKind kind) {
            for (const char* extension : extensions) {
                table.insert(QString::fromLatin1(extension), {QString::fromLatin1(identifier), kind});
            }
        };
        add({"wav", "wave"}, "com.microsoft.waveform-audio", MediaKind::Audio);
        add({"aif", "aiff"}, "public.aiff-audio", MediaKind::Audio);
        add({"aifc"}, "public.aifc-audio", MediaKind::Audio);
        add({"mp3"}, "public.mp3", MediaKind::Audio);
        add({"m4a"}, "com.apple.m4a-audio", MediaKind::Audio);
        add({"aac"}, "public.aac-audio", MediaKind::Audio);
        add({"caf"}, "com.apple.coreaudio-format", MediaKind::Audio);
        add({"flac"}, "org.xiph.flac", MediaKind::Audio);
        add({"ogg", "oga"}, "org.xiph.ogg-audio", MediaKind::Audio);
        add({"opus"}, "org.xiph.opus", MediaKind::Audio);
        add({"mid", "midi", "smf", "kar"}, "public.midi-audio", MediaKind::Midi);
        add({"mov", "qt"}, "com.apple.quicktime-movie", MediaKind::Movie);
        add({"mp4"}, "public.mpeg-4", MediaKind::Movie);
        add({"m4v"}, "com.apple.m4v-video", MediaKind::Movie);
        add({"avi"}, "public.avi", MediaKind::Movie);
        add({"mpg", "mpeg"}, "public.mpeg", MediaKind::Movie);
        add({"mkv"}, "org.matroska.mkv", MediaKind::Movie);
        add({"webm"}, "org.webmproject.webm", MediaKind::Movie);
        add({"mxf"}, "org.smpte.mxf", MediaKind::Movie);
        add({"png"}, "public.png", MediaKind::Image);
        add({"jpg", "jpeg"}, "public.jpeg", MediaKind::Image);
        add({"gif"}, "com.compuserve.gif", MediaKind::Image);
        add({"tif", "tiff"}, "public.tiff", MediaKind::Image);
        add({"bmp"}, "com.microsoft.bmp", MediaKind::Image);
        add({"heic"}, "public.heic", MediaKind::Image);
        add({"webp"}, "org.webmproject.webp", MediaKind::Image);
        return table;
    }();
    return types;
}

// Searches the values, since the table is keyed by extension. Extensions sharing an identifier,
// such as jpg and jpeg, also share a kind, so it does not matter which is met first. An identifier
// the table lacks gives nullopt.
std::optional<MediaKind> kindOfType(const QString& identifier)
{
    for (const MediaType& type : mediaTypesByExtension()) {
        if (type.identifier == identifier) {
            return type.kind;
        }
    }
    return std::nullopt;
}

// The general types each kind conforms to (MIDI counts as audio, as on the systems the
// remote clients come from, which is why the audio lists leave it out on purpose).
QStringList conformingTypes(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Audio:
        return {Workspace::audioType(), Workspace::audiovisualContentType()};
    case MediaKind::Midi:
        return {Workspace::midiType(), Workspace::audioType(), Workspace::audiovisualContentType()};
    case MediaKind::Movie:
        return {Workspace::movieType(), Workspace::audiovisualContentType()};
    case MediaKind::Image:
        return {Workspace::imageType()};
    }
    return {};
}

// Both paths must already be canonical. With the root /show/media, /show/media/a.wav is inside but
// /show/media2/a.wav is not, because the prefix compared is /show/media/. Qt gives an empty
// canonical path for something that does not exist, and that is never inside.
bool isInsideOrEqual(const QString& canonicalPath, const QString& canonicalRoot)
{
    if (canonicalPath.isEmpty() || canonicalRoot.isEmpty()) {
        return false;
    }
    if (canonicalPath == canonicalRoot) {
        return true;
    }
    // The file system root already ends in a slash; a second one would match no path.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}

// Passed by reference through one walk, so what one branch has visited is known to the next. An
// empty canonicalRoot means there is no limit.
struct Listing {
    QStringList types;
    QString canonicalRoot;
    // Every folder listed once: a link back up the tree ends there instead of looping.
    QSet<QString> listedFolders;
};

// Walks depth first and returns one map for each item kept. A folder with no wanted file anywhere
// beneath it is dropped, so the result has no empty branches. Errors are logged and give an empty
// list, which the caller treats like a folder without matches.
QVariantList listFolder(const QString& path, Listing& listing)
{
    if (path.isEmpty()) {
        return {};
    }
    const QFileInfo folderInfo(path);
    const QString canonicalFolder = folderInfo.canonicalFilePath();
    if (!folderInfo.isDir() || canonicalFolder.isEmpty()) {
        TLog::error(QStringLiteral("Error: Unable to enumerate files at path: %1").arg(path));
        return {};
    }
    if (listing.listedFolders.contains(canonicalFolder)) {
        return {};
    }
    // Recorded before descending, so a link inside this folder that leads back to it is already
    // caught.
    listing.listedFolders.insert(canonicalFolder);
    const QDir folder(path);
    if (!folderInfo.isReadable()) {
        TLog::error(QStringLiteral("Error: unable to read file at %1: %2").arg(path, QStringLiteral("Permission denied")));
        return {};
    }
    QVariantList entries;
    // Left unsorted because the finished entries are sorted below. QDir::System also brings in
    // broken links, which are dropped when they fail to resolve.
    const QFileInfoList items = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    for (const QFileInfo& item : items) {
        const QString itemPath = item.filePath();
        if (itemPath.isEmpty() || item.fileName().startsWith(QLatin1Char('.'))) {
            continue;
        }
        QVariantMap entry{{QStringLiteral("path"), itemPath}};
        QFileInfo location = item;
        if (item.isSymLink()) {
            const QString resolved = item.canonicalFilePath();
            if (resolved.isEmpty()) {
                continue;
            }
            // The entry keeps the link's own path beside the resolved one. Everything after this
            // looks at the resolved location, so a link called intro that leads to intro.wav is
            // listed as a wave file.
            entry.insert(QStringLiteral("aliasResolvedPath"), resolved);
            location = QFileInfo(resolved);
        }
        // Tested on the canonical path, so a link lying inside the root but leading out of it is
        // left out, and a folder behind it is not entered.
        if (!listing.canonicalRoot.isEmpty() && !isInsideOrEqual(location.canonicalFilePath(), listing.canonicalRoot)) {
            continue;
        }
        if (location.isDir()) {
            entry.insert(QStringLiteral("UTI"), Workspace::folderType());
            const QVariantList descendants = listFolder(location.filePath(), listing);
            if (descendants.isEmpty()) {
                continue;
            }
            entry.insert(QStringLiteral("descendants"), descendants);
            entries.append(entry);
            continue;
        }
        const QString type = Workspace::typeForFileName(location.fileName());
        if (type.isEmpty()) {
            continue;
        }
        entry.insert(QStringLiteral("UTI"), type);
        // The first wanted type that fits, in the caller's order, also decides whether the MIDI
        // rule below applies.
        const auto matching = std::find_if(listing.types.cbegin(), listing.types.cend(),
                                           [&type](const QString& wanted) { return Workspace::typeConformsTo(type, wanted); });
        if (matching == listing.types.cend()) {
            continue;
        }
        // MIDI conforms to audio, so a request for audio would otherwise return song.mid. When
        // MIDI is asked for ahead of audio, it is the first match and the file stays.
        const bool audioList = *matching == Workspace::audioType() || *matching == Workspace::audiovisualContentType();
        if (audioList && Workspace::typeConformsTo(type, Workspace::midiType())) {
            continue;
        }
        entries.append(entry);
    }
    // Orders this folder's entries by path in the locale's way, ignoring case; each subfolder was
    // sorted by its own call.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&collator](const QVariant& a, const QVariant& b) {
        return collator.compare(a.toMap().value(QStringLiteral("path")).toString(), b.toMap().value(QStringLiteral("path")).toString()) < 0;
    });
    return entries;
}

// Different sizes settle the matter without reading. A file that cannot be opened counts as
// different, so the copy then gets a new name instead of reusing something that could not be
// checked.
bool sameContents(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)) {
        return false;
    }
    // 65,536 bytes at a time, so large media is never held in memory whole.
    constexpr qint64 chunk = 1 << 16;
    while (!first.atEnd()) {
        if (first.read(chunk) != second.read(chunk)) {
            return false;
        }
    }
    return second.atEnd();
}

}  // namespace

// Uses the last suffix in lower case: Mix.v2.WAV is looked up as wav. No suffix, or one the table
// lacks, gives an empty string, which listFolder skips.
QString Workspace::typeForFileName(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension.isEmpty()) {
        return QString();
    }
    return mediaTypesByExtension().value(extension).identifier;
}

bool Workspace::typeConformsTo(const QString& type, const QString& conformsTo)
{
    if (type.isEmpty()) {
        return false;
    }
    // Comes before the table lookup so that a type the table does not hold still conforms to
    // itself.
    if (type == conformsTo) {
        return true;
    }
    const std::optional<MediaKind> kind = kindOfType(type);
    return kind && conformingTypes(*kind).contains(conformsTo);
}

QVariantList Workspace::filesFromPath(const QString& path, const QStringList& types, const QString& confineTo)
{
    Listing listing{types, confineTo.isEmpty() ? QString() : QFileInfo(confineTo).canonicalFilePath(), {}};
    // listFolder reads an empty root as no limit, so a limit that does not resolve has to end
    // here; going on would list without any confinement.
    if (!confineTo.isEmpty() && listing.canonicalRoot.isEmpty()) {
        return {};
    }
    return listFolder(path, listing);
}

// The base path is both the start and the limit of the walk; without one the list is empty.
QVariantList Workspace::filesFromBasePathMatchingTypes(const QStringList& types) const
{
    const QString base = basePath();
    return base.isEmpty() ? QVariantList{} : filesFromPath(base, types, base);
}

QVariantList Workspace::audioFilesFromBasePath() const { return filesFromBasePathMatchingTypes({audioType()}); }
QVariantList Workspace::videoFilesFromBasePath() const { return filesFromBasePathMatchingTypes({movieType()}); }
QVariantList Workspace::imageFilesFromBasePath() const { return filesFromBasePathMatchingTypes({imageType()}); }
QVariantList Workspace::imageAndVideoFilesFromBasePath() const { return filesFromBasePathMatchingTypes({imageType(), movieType()}); }
QVariantList Workspace::midiFilesFromBasePath() const { return filesFromBasePathMatchingTypes({midiType()}); }
// Gives audio and movies: images do not conform to this type, and listFolder takes MIDI out.
QVariantList Workspace::audioVisualFilesFromBasePath() const { return filesFromBasePathMatchingTypes({audiovisualContentType()}); }

// Returns where the media lies in the directory afterwards, or an empty string on failure, with
// the reason in error if one was passed. The directory is created when missing.
QString Workspace::safeCopyFileFromOldPath(const QString& oldPath, const QString& directory, OrvError* error)
{
    const QString errorDomain = QStringLiteral("TovraErrorDomain");
    if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory)) {
        TLog::error(QStringLiteral("Error: Unable to create directory: %1").arg(directory));
        if (error) {
            *error = OrvError(errorDomain, -1, QStringLiteral("Unable to create directory: %1").arg(directory));
        }
        return QString();
    }
    const QFileInfo source(oldPath);
    const QDir folder(directory);
    QString target = folder.filePath(source.fileName());
    if (QFileInfo::exists(target)) {
        // Copying the same file twice therefore gives the first copy again, and a source already
        // lying in the directory is matched with itself and stays put.
        if (sameContents(oldPath, target)) {
            return target;
        }
        const QString base = source.completeBaseName();
        const QString extension = source.suffix();
        // A different rain.wav already there makes the copy rain 2.wav, then rain 3.wav. Inner
        // dots stay in the base name, so mix.v1.wav becomes mix.v1 2.wav.
        for (int counter = 2;; ++counter) {
            target = folder.filePath(QStringLiteral("%1 %2.%3").arg(base).arg(counter).arg(extension));
            // exists() follows links and calls a broken one missing; the second test keeps its
            // name taken.
            if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
                break;
            }
        }
    }
    // QFile::copy writes a temporary file beside the target and renames it, so a full
    // disk never leaves a truncated copy under the media's name.
    QFile file(oldPath);
    // QFile::copy does not overwrite, so a file that appears under this name in the meantime makes
    // the copy fail and is kept.
    if (!file.copy(target)) {
        const QString reason = file.errorString();
        TLog::error(QStringLiteral("Error: Unable to copy file: %1 -> %2, copy error: %3").arg(oldPath, target, reason));
        if (error) {
            *error = OrvError(errorDomain, -1, QStringLiteral("Unable to copy %1: %2").arg(source.fileName(), reason));
        }
        return QString();
    }
    return target;
}
