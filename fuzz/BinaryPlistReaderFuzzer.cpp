// Workspace files and archives are read in place by the binary property-list reader:
// whatever the bytes, reading and walking every object must stay inside the data.
#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvBinaryPlistReader.h"

#include <cstddef>
#include <cstdint>

namespace {

using Reader = OrvBinaryPlistReader;

void touch(const Reader& reader, Reader::Ref object, Reader::KeyIndex& index)
{
    (void)reader.boolean(object);
    (void)reader.integer(object);
    (void)reader.real(object);
    (void)reader.uid(object);
    (void)reader.text(object);
    (void)reader.data(object);
    const std::uint32_t count = reader.count(object);
    for (std::uint32_t i = 0; i <= count && i < 64; ++i) {
        (void)reader.item(object, i);
        (void)reader.keyAt(object, i);
        (void)reader.valueAt(object, i);
    }
    if (reader.kind(object) == Reader::Kind::Dictionary) {
        index.build(reader, object);
        for (const char* key : {"$class", "NS.objects", "NS.keys", "a", ""}) {
            (void)index.value(reader, key);
            (void)reader.value(object, key);
        }
        (void)reader.value(object, QStringView(u"\u00e9"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString problem;
    const std::optional<Reader> reader = Reader::fromData(bytes, &problem);
    if (!reader) {
        return 0;
    }
    (void)reader->structureProblem(OrvBinaryPlistCheck::maximumDepth, OrvBinaryPlistCheck::maximumExpandedObjects);
    Reader::KeyIndex index;
    // Every object, reached or not, and one past the last.
    for (Reader::Ref object = 0; object <= reader->objectCount() && object < 100000; ++object) {
        touch(*reader, object, index);
    }
    return 0;
}
