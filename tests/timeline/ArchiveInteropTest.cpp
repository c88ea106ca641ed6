// Archives written here are read by another implementation of the format (Python's
// plistlib), and archives it writes are read here: the check that the bytes are the
// format itself and not just what our own reader accepts.
#include "core/OrvHotKey.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNull.h"
#include "support/QtPrinters.h"
#include "timeline/OrvTimecode.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// Loads the archive named by the first argument, follows every UID from "$top" and
// prints what it found as JSON: objects of a class as {"$class", "fields"} (or
// "entries" for dictionaries, "items" for arrays), data as hex, the nil reference as
// null, and each class name with its chain.
constexpr const char* readerScript = R"PY(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    archive = plistlib.load(f)
objects = archive['$objects']
classes = {}
def resolve(value):
    if isinstance(value, plistlib.UID):
        return None if value.data == 0 else resolve(objects[value.data])
    if isinstance(value, bytes):
        return {'$data': value.hex()}
    if isinstance(value, list):
        return [resolve(v) for v in value]
    if isinstance(value, dict):
        if '$class' not in value:
            return {k: resolve(v) for k, v in value.items()}
        cls = objects[value['$class'].data]
        name = cls['$classname']
        classes[name] = cls['$classes']
        if 'NS.keys' in value:
            return {'$class': name, 'entries': {resolve(k): resolve(v) for k, v in zip(value['NS.keys'], value['NS.objects'])}}
        if 'NS.objects' in value:
            return {'$class': name, 'items': [resolve(v) for v in value['NS.objects']]}
        return {'$class': name, 'fields': {k: resolve(v) for k, v in value.items() if k != '$class'}}
    return value
root = resolve(archive['$top']['root'])
print(json.dumps({'archiver': archive['$archiver'], 'version': archive['$version'],
                  'topKeys': sorted(archive['$top'].keys()), 'objectZero': objects[0],
                  'root': root, 'classes': classes}))
)PY";

// Writes, to the file named by the first argument, an archive made by hand: the
// platform's class dictionaries, a timecode in the component form of earlier versions
// and a hot key whose keypad flag was not kept.
constexpr const char* writerScript = R"PY(
import plistlib, sys
objects = ['$null']
def add(value):
    objects.append(value)
    return plistlib.UID(len(objects) - 1)
def cls(name, *chain):
    return add({'$classname': name, '$classes': [name, *chain, 'NSObject']})
dictionary = cls('NSDictionary')
array = cls('NSMutableArray', 'NSArray')
date = cls('NSDate')
data = cls('NSMutableData', 'NSData')
text = cls('NSMutableString', 'NSString')
null = cls('NSNull')
timecode = cls('OrvTimecode')
hotkey = cls('OrvHotKey')
entries = {
    'timecode': add({'$class': timecode, 'OrvTimecodeHH': 1, 'OrvTimecodeMM': 2, 'OrvTimecodeSS': 3, 'OrvTimecodeFF': 4,
                     'OrvTimecodeBits': 5, 'OrvTimecodeFramerate.fps': 25,
                     'OrvTimecodeFramerate.videoSpeed': False, 'OrvTimecodeFramerate.dropFrame': False}),
    'hotKey': add({'$class': hotkey, 'TVActionKeyKeyCode': 83, 'TVActionKeyKeyCharacter': 49, 'TVActionKeyCapsLock': False,
                   'TVActionKeyShift': True, 'TVActionKeyControl': False, 'TVActionKeyOption': True,
                   'TVActionKeyCommand': False, 'TVActionKeyFunction': False, 'TVActionKeyNumericPad': False}),
    'when': add({'$class': date, 'NS.time': 123456789.5}),
    'bytes': add(b'\x00\xfe\x7f'),
    'mutableBytes': add({'$class': data, 'NS.data': b'abc'}),
    'mutableText': add({'$class': text, 'NS.string': 'caf\u00e9'}),
    'nothing': add({'$class': null}),
    'list': add({'$class': array, 'NS.objects': [add(-7), add(2.5), add(True), add('x'), add(-9000000000000)]}),
    'plain': add('Cue 12 \u2014 Finale'),
}
root = add({'$class': dictionary, 'NS.keys': [add(k) for k in entries], 'NS.objects': list(entries.values())})
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': root}, '$objects': objects}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
)PY";

// Prefers the fixed system path and otherwise searches PATH. The answer is empty when neither has
// an interpreter, and the tests take that as the sign to skip their Python part rather than fail.
QString pythonProgram()
{
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
        return QStringLiteral("/usr/bin/python3");
    }
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Runs the script with the one argument; answers its standard output, or records a
// failure and answers none.
std::optional<QByteArray> runPython(const QString& program, const char* script, const QString& argument)
{
    QProcess process;
    // With -c the script text is itself an argument, so the path that follows it arrives in the
    // script as sys.argv[1].
    process.start(program, {QStringLiteral("-c"), QString::fromUtf8(script), argument});
    // This is also false when the program could not be started, so the message includes QProcess's
    // own error text. The limit is 60 seconds.
    if (!process.waitForFinished(60'000)) {
        ADD_FAILURE() << "python did not finish: " << process.errorString().toStdString();
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // child is still running.
        process.waitForFinished();
        return std::nullopt;
    }
    // The exit status is tested first because the exit code means nothing after a crash. An
    // uncaught Python exception exits with a nonzero code, and its traceback is then part of the
    // failure message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// What the reader script makes of the archive; a failure is recorded when it cannot.
std::optional<QJsonObject> readWithPlistlib(const QString& python, const QByteArray& data)
{
    // The directory and the archive in it are deleted when this function returns, so the script
    // has to finish before then; runPython waits for it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.archive"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        ADD_FAILURE() << "the archive could not be written to " << path.toStdString();
        return std::nullopt;
    }
    // Closing flushes the buffered bytes to disk; without it Python could read a truncated
    // archive.
    file.close();
    const std::optional<QByteArray> output = runPython(python, readerScript, path);
    if (!output) {
        return std::nullopt;
    }
    QJsonParseError parseError;
    // JSON that parses but is not an object becomes an empty object here without a recorded
    // failure, and the caller's checks on its keys then fail instead.
    const QJsonObject found = QJsonDocument::fromJson(*output, &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "the reader's output is not JSON: " << output->toStdString();
        return std::nullopt;
    }
    return found;
}

// QJsonValue answers an empty object when asked to convert anything else, so a value of the wrong
// shape gives no fields and fails the caller's comparisons rather than crashing.
QJsonObject fieldsOf(const QJsonValue& object) { return object.toObject().value(QStringLiteral("fields")).toObject(); }

// Builds the expected value for a list of names in order, such as a class followed by its
// ancestors up to NSObject.
QJsonArray chain(std::initializer_list<const char*> names)
{
    QJsonArray array;
    for (const char* name : names) {
        array.append(QString::fromUtf8(name));
    }
    return array;
}

}  // namespace

// Archives one map holding plain values, nested containers and the program's own types, then
// compares what the reader script reports with the values put in. Nothing of our own reader takes
// part, so an error shared by our writer and reader cannot hide.
TEST(ArchiveInterop, PlistlibReadsWhatTovraWrites)
{
    const QString python = pythonProgram();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // The quarter second is deliberate: a writer that cut dates to whole seconds would fail the
    // check on NS.time below.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'704'164'645'250LL, QTimeZone::utc());
    const OrvTimecode timecode = OrvTimecode::timecodeWithFramerate(OrvFramerate::framerateWith2997drop(), QStringLiteral("1:02:03;04"));
    OrvTimecode before;
    before.setFramerate(OrvFramerate::framerateWith25fps());
    // Two seconds before zero gives a negative tick count, which the check on the nested timecode
    // looks for.
    before.setSecondsFromZero(-2.0);
    OrvHotKey hotKey;
    hotKey.setKeyCode(82);
    hotKey.setKeyCharacter(u'0');
    hotKey.setShift(true);
    hotKey.setNumericPad(true);
    orvArchiveClassName<OrvTimecode>();
    orvArchiveClassName<OrvHotKey>();

    // The byte array is given its length of 3 because its first byte is zero, and without a length
    // the constructor would stop there and make it empty.
    const QVariantMap root{
        {QStringLiteral("name"), QStringLiteral("Cue 1 \u2014 \u00abOverture\u00bb")},
        {QStringLiteral("count"), 42},
        {QStringLiteral("negative"), -5},
        {QStringLiteral("level"), -3.5},
        {QStringLiteral("on"), true},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("when"), when},
        {QStringLiteral("nothing"), OrvNull::value()},
        {QStringLiteral("nested"),
         QVariantMap{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantList{3.0}}},
                     {QStringLiteral("empty"), QVariantMap{}},
                     {QStringLiteral("timecodes"), QVariantList{QVariant::fromValue(before)}}}},
        {QStringLiteral("timecode"), QVariant::fromValue(timecode)},
        {QStringLiteral("hotKey"), QVariant::fromValue(hotKey)},
    };
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(root, &ok);
    ASSERT_TRUE(ok);
    const std::optional<QJsonObject> read = readWithPlistlib(python, data);
    ASSERT_TRUE(read.has_value());
    const QJsonObject& found = *read;

    EXPECT_EQ(found.value(QStringLiteral("archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(found.value(QStringLiteral("version")).toInt(), 100000);
    EXPECT_EQ(found.value(QStringLiteral("topKeys")).toArray(), chain({"root"}));
    EXPECT_EQ(found.value(QStringLiteral("objectZero")).toString(), QStringLiteral("$null"));

    const QJsonObject top = found.value(QStringLiteral("root")).toObject();
    EXPECT_EQ(top.value(QStringLiteral("$class")).toString(), QStringLiteral("NSMutableDictionary"));
    const QJsonObject entries = top.value(QStringLiteral("entries")).toObject();
    // QJsonObject keeps one value for each key, so equal counts mean that none of the 11 entries
    // was lost or added.
    EXPECT_EQ(entries.keys().size(), root.size());
    EXPECT_EQ(entries.value(QStringLiteral("name")).toString(), root.value(QStringLiteral("name")).toString());
    EXPECT_EQ(entries.value(QStringLiteral("count")), QJsonValue(42));
    EXPECT_EQ(entries.value(QStringLiteral("negative")), QJsonValue(-5));
    EXPECT_EQ(entries.value(QStringLiteral("level")), QJsonValue(-3.5));
    // QJsonValue keeps booleans and numbers apart, so a flag archived as the integer 1 would fail
    // here.
    EXPECT_EQ(entries.value(QStringLiteral("on")), QJsonValue(true));
    EXPECT_EQ(entries.value(QStringLiteral("bytes")).toObject().value(QStringLiteral("$data")).toString(), QStringLiteral("0001ff"));
    // The null value must be an object of class NSNull. Had it been written as a reference to
    // object zero, the script would have reported a bare JSON null with no class name.
    EXPECT_EQ(entries.value(QStringLiteral("nothing")).toObject().value(QStringLiteral("$class")).toString(), QStringLiteral("NSNull"));

    const QJsonObject date = entries.value(QStringLiteral("when")).toObject();
    EXPECT_EQ(date.value(QStringLiteral("$class")).toString(), QStringLiteral("NSDate"));
    // NS.time counts seconds from the start of 2001 in UTC, which is 978307200 in Unix time. The
    // date above therefore becomes 725857445.25.
    EXPECT_DOUBLE_EQ(fieldsOf(date).value(QStringLiteral("NS.time")).toDouble(), 1'704'164'645.25 - 978'307'200.0);

    const QJsonObject nested = entries.value(QStringLiteral("nested")).toObject().value(QStringLiteral("entries")).toObject();
    const QJsonObject list = nested.value(QStringLiteral("list")).toObject();
    EXPECT_EQ(list.value(QStringLiteral("$class")).toString(), QStringLiteral("NSMutableArray"));
    const QJsonArray items = list.value(QStringLiteral("items")).toArray();
    // Stops the test if the size is wrong, since the next lines index into the array.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(0), QJsonValue(1));
    EXPECT_EQ(items.at(1), QJsonValue(QStringLiteral("two")));
    EXPECT_EQ(items.at(2).toObject().value(QStringLiteral("items")).toArray(), QJsonArray{3.0});
    EXPECT_TRUE(nested.value(QStringLiteral("empty")).toObject().value(QStringLiteral("entries")).toObject().isEmpty());

    const QJsonObject timecodeFields = fieldsOf(entries.value(QStringLiteral("timecode")));
    EXPECT_EQ(entries.value(QStringLiteral("timecode")).toObject().value(QStringLiteral("$class")).toString(), QStringLiteral("OrvTimecode"));
    // The script's numbers arrive through JSON, so the tick count is compared as a double.
    EXPECT_EQ(timecodeFields.value(QStringLiteral("OrvTimecodeCommonTicks")).toDouble(), double(timecode.commonTicksFromZero()));
    const QJsonValue rate = timecodeFields.value(QStringLiteral("OrvTimecodeFramerate"));
    EXPECT_EQ(rate.toObject().value(QStringLiteral("$class")).toString(), QStringLiteral("OrvFramerate"));
    // The 29.97 drop rate is stored as a nominal 30 with two flags. Video speed scales it by
    // 1000/1001, which gives about 29.97 real frames per second.
    EXPECT_EQ(fieldsOf(rate).value(QStringLiteral("OrvFramerateFramesPerSecond")), QJsonValue(30));
    EXPECT_EQ(fieldsOf(rate).value(QStringLiteral("OrvFramerateVideoSpeed")), QJsonValue(true));
    EXPECT_EQ(fieldsOf(rate).value(QStringLiteral("OrvFramerateDropFrame")), QJsonValue(true));
    // Negative 64-bit integers must read as negative, not as huge unsigned values.
    const QJsonValue earlier = nested.value(QStringLiteral("timecodes")).toObject().value(QStringLiteral("items")).toArray().at(0);
    // Two seconds are 96000000 ticks, so a second is 48000000 of them, and the sign has to
    // survive.
    EXPECT_EQ(fieldsOf(earlier).value(QStringLiteral("OrvTimecodeCommonTicks")).toDouble(), -96'000'000.0);

    const QJsonObject hotKeyFields = fieldsOf(entries.value(QStringLiteral("hotKey")));
    EXPECT_EQ(entries.value(QStringLiteral("hotKey")).toObject().value(QStringLiteral("$class")).toString(), QStringLiteral("OrvHotKey"));
    EXPECT_EQ(hotKeyFields.value(QStringLiteral("TVActionKeyKeyCode")), QJsonValue(82));
    // The character is archived as its code number: '0' is 48.
    EXPECT_EQ(hotKeyFields.value(QStringLiteral("TVActionKeyKeyCharacter")), QJsonValue(48));
    EXPECT_EQ(hotKeyFields.value(QStringLiteral("TVActionKeyShift")), QJsonValue(true));
    EXPECT_EQ(hotKeyFields.value(QStringLiteral("TVActionKeyNumericPad")), QJsonValue(true));
    EXPECT_EQ(hotKeyFields.value(QStringLiteral("TVActionKeyCommand")), QJsonValue(false));
    // The nine are the key code, the key character and seven flags. Flags never set on the hot
    // key, such as command, are written as false rather than left out.
    EXPECT_EQ(hotKeyFields.size(), 9);

    const QJsonObject classes = found.value(QStringLiteral("classes")).toObject();
    // The script notes a class when it resolves an object of that class, so these entries also
    // prove that such objects were reached from the root. Each chain starts with the class itself.
    EXPECT_EQ(classes.value(QStringLiteral("OrvTimecode")).toArray(), chain({"OrvTimecode", "NSObject"}));
    EXPECT_EQ(classes.value(QStringLiteral("OrvFramerate")).toArray(), chain({"OrvFramerate", "NSObject"}));
    EXPECT_EQ(classes.value(QStringLiteral("OrvHotKey")).toArray(), chain({"OrvHotKey", "NSObject"}));
    EXPECT_EQ(classes.value(QStringLiteral("NSMutableDictionary")).toArray(), chain({"NSMutableDictionary", "NSDictionary", "NSObject"}));
    EXPECT_EQ(classes.value(QStringLiteral("NSMutableArray")).toArray(), chain({"NSMutableArray", "NSArray", "NSObject"}));
    EXPECT_EQ(classes.value(QStringLiteral("NSDate")).toArray(), chain({"NSDate", "NSObject"}));
}

// Goes the other way: the writer script makes an archive that our archiver had no part in, and
// each decoded value is compared with the literal in the script.
TEST(ArchiveInterop, TovraReadsWhatPlistlibWrites)
{
    const QString python = pythonProgram();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("handmade.archive"));
    // The script prints nothing, so success is an optional holding an empty byte array. That is
    // why only the presence of a value is tested.
    ASSERT_TRUE(runPython(python, writerScript, path).has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();

    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(unarchiver.has_value()) << error.message().toStdString();
    // The list names the immutable classes, yet the script also writes NSMutableArray,
    // NSMutableData and NSMutableString. Those name the listed classes further along their chains,
    // and decoding must accept them without an error.
    QSet<QString> allowed{QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
                          QStringLiteral("NSNumber"),     QStringLiteral("NSData"),  QStringLiteral("NSDate"),
                          QStringLiteral("NSNull")};
    allowed += orvArchiveClasses<OrvTimecode, OrvHotKey>();
    const QVariant decoded = unarchiver->decodeRootObjectOfClasses(allowed);
    ASSERT_FALSE(unarchiver->hasError()) << unarchiver->error()->message().toStdString();
    // Checked before converting, because toMap on a variant of another type would just give an
    // empty map and blur the cause.
    ASSERT_EQ(decoded.metaType(), QMetaType::fromType<QVariantMap>());
    const QVariantMap map = decoded.toMap();
    EXPECT_EQ(map.size(), 9);

    const QVariant timecodeValue = map.value(QStringLiteral("timecode"));
    ASSERT_EQ(timecodeValue.metaType(), QMetaType::fromType<OrvTimecode>());
    const OrvTimecode timecode = timecodeValue.value<OrvTimecode>();
    EXPECT_EQ(timecode.framerate(), OrvFramerate::framerateWith25fps());
    // The script stores hours 1, minutes 2, seconds 3, frames 4 and bits 5 as separate fields with
    // no tick count, so this shows that the component form is converted without losing the bits.
    EXPECT_EQ(timecode.stringRepresentationWithBits(), QStringLiteral("1:02:03:04/05"));

    const QVariant hotKeyValue = map.value(QStringLiteral("hotKey"));
    ASSERT_EQ(hotKeyValue.metaType(), QMetaType::fromType<OrvHotKey>());
    const OrvHotKey hotKey = hotKeyValue.value<OrvHotKey>();
    EXPECT_EQ(hotKey.keyCode(), 83);
    // The script wrote the number 49, which is the code of '1'.
    EXPECT_EQ(hotKey.keyCharacter(), u'1');
    EXPECT_TRUE(hotKey.shift());
    EXPECT_TRUE(hotKey.option());
    EXPECT_FALSE(hotKey.command());
    EXPECT_TRUE(hotKey.numericPad());  // key code 83 is on the keypad
    // NUM comes from the key code, as the archived keypad flag is false. The two escapes are the
    // shift and option signs; an escape of this kind takes exactly four hex digits, so the last 1
    // is the key character and not part of the option sign.
    EXPECT_EQ(hotKey.displayString(), QStringLiteral("NUM \u21e7\u23251"));

    // The script's 123456789.5 seconds are counted from 2001. Adding 978307200 gives 1101763989
    // whole Unix seconds, and the half second becomes the extra 500 milliseconds.
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(),
              QDateTime::fromMSecsSinceEpoch((978'307'200LL + 123'456'789LL) * 1000 + 500, QTimeZone::utc()));
    // The script writes these bytes as a bare data value and the next ones inside an NSMutableData
    // object. Both must arrive as a plain QByteArray, and the leading zero byte must not cut this
    // one short.
    EXPECT_EQ(map.value(QStringLiteral("bytes")), QVariant(QByteArray("\x00\xfe\x7f", 3)));
    EXPECT_EQ(map.value(QStringLiteral("mutableBytes")), QVariant(QByteArray("abc")));
    // Text comes in two forms as well, wrapped in an NSMutableString here and bare in the next
    // entry.
    EXPECT_EQ(map.value(QStringLiteral("mutableText")), QVariant(QStringLiteral("caf\u00e9")));
    EXPECT_EQ(map.value(QStringLiteral("plain")), QVariant(QStringLiteral("Cue 12 \u2014 Finale")));
    EXPECT_TRUE(OrvNull::isNull(map.value(QStringLiteral("nothing"))));
    const QVariantList list = map.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list.at(0).toLongLong(), -7);
    EXPECT_EQ(list.at(1).toDouble(), 2.5);
    // The type is tested as well as the value, because toBool would also answer true for the
    // integer 1.
    EXPECT_EQ(list.at(2).metaType(), QMetaType::fromType<bool>());
    EXPECT_TRUE(list.at(2).toBool());
    EXPECT_EQ(list.at(3), QVariant(QStringLiteral("x")));
    // This number does not fit in 32 bits, so a reader that narrowed integers would return
    // something else.
    EXPECT_EQ(list.at(4).toLongLong(), -9'000'000'000'000LL);
}

// An archive with more objects than two-byte references reach, and with every kind of
// value at once, read back by our reader and by plistlib.
TEST(ArchiveInterop, LargeArchiveRoundTripsAndPlistlibReadsIt)
{
    // The ID, name, large number, negative number, level and bytes differ from cue to cue, as does
    // the dictionary around them. That makes 84000 distinct values, more than the 65536 that two
    // bytes can number, even if equal values share one object.
    constexpr int cueCount = 12000;
    QVariantList cues;
    // Holds the same cues in the shape the reader script prints, built alongside so that index i
    // means the same cue in both lists.
    QJsonArray expected;
    for (int i = 0; i < cueCount; ++i) {
        // The second part is a multiple of 7919 in hex, so cue 2 is "cue-2-3dde". The largest
        // product is about 95 million and stays within int.
        const QString id = QStringLiteral("cue-%1-%2").arg(i).arg(QString::number(i * 7919, 16));
        // Starts above the 32-bit range, so each of these needs a 64-bit integer.
        const qlonglong large = 5'000'000'000LL + i;
        // The decimal digits four times over: cue 12 gets the 8 bytes "12121212". Lengths run from
        // 4 bytes to 20.
        const QByteArray bytes = QByteArray::number(i).repeated(4);
        // The name mixes an accented letter with a character that takes a surrogate pair in
        // UTF-16, which checks string lengths and encoding. Quarters are exact in binary, so the
        // levels can be compared for equality.
        cues.append(QVariantMap{
            {QStringLiteral("uniqueID"), id},
            {QStringLiteral("name"), QStringLiteral("Szene %1 \u00e4 \U0001F3AD").arg(i)},
            {QStringLiteral("type"), i % 2 ? QStringLiteral("Audio") : QStringLiteral("Group")},
            {QStringLiteral("large"), large},
            {QStringLiteral("negative"), -1 - i},
            {QStringLiteral("level"), i / 4.0},
            {QStringLiteral("armed"), i % 3 == 0},
            {QStringLiteral("bytes"), bytes},
        });
        // Two values differ in form from the map above: the large number is a double, still exact
        // since it is far below 2 to the 53rd, and the bytes are the object with a "$data" hex
        // string that the script makes of them.
        expected.append(QJsonObject{
            {QStringLiteral("uniqueID"), id},
            {QStringLiteral("name"), QStringLiteral("Szene %1 \u00e4 \U0001F3AD").arg(i)},
            {QStringLiteral("type"), i % 2 ? QStringLiteral("Audio") : QStringLiteral("Group")},
            {QStringLiteral("large"), static_cast<double>(large)},
            {QStringLiteral("negative"), -1 - i},
            {QStringLiteral("level"), i / 4.0},
            {QStringLiteral("armed"), i % 3 == 0},
            {QStringLiteral("bytes"), QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(bytes.toHex())}}},
        });
    }
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(cues, &ok);
    ASSERT_TRUE(ok);

    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(unarchiver.has_value()) << error.description().toStdString();
    // The first test shows lists and maps being written as the mutable classes, so they are
    // admitted here through their immutable ancestors.
    const QVariant decoded = unarchiver->decodeRootObjectOfClasses(
        {QStringLiteral("NSArray"), QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber"),
         QStringLiteral("NSData")});
    ASSERT_FALSE(unarchiver->hasError()) << unarchiver->error()->message().toStdString();
    const QVariantList read = decoded.toList();
    ASSERT_EQ(read.size(), cueCount);
    // Compares the lists in depth, so order, keys and values are covered at once.
    EXPECT_EQ(read, cues);

    // Looked up only now, so the round trip through our own reader is still checked on a machine
    // without Python before the test reports itself as skipped.
    const QString python = pythonProgram();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const std::optional<QJsonObject> found = readWithPlistlib(python, data);
    ASSERT_TRUE(found.has_value());
    const QJsonArray items = found->value(QStringLiteral("root")).toObject().value(QStringLiteral("items")).toArray();
    // The loop below indexes both arrays up to cueCount, so a wrong size has to end the test here.
    ASSERT_EQ(items.size(), cueCount);
    for (int i = 0; i < cueCount; ++i) {
        const QJsonObject entries = items.at(i).toObject().value(QStringLiteral("entries")).toObject();
        // An assertion rather than an expectation: the first wrong cue ends the test and is named,
        // where a systematic fault would otherwise print up to 12000 failures.
        ASSERT_EQ(entries, expected.at(i).toObject()) << "cue " << i;
    }
}
