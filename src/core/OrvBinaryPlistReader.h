#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A binary property list ("bplist00") read in place: the trailer, the offset table and
// the extent of every object are read and bounded once, and values are read from the
// bytes when asked for, so a workspace of many thousand cues never becomes a tree of
// millions of heap nodes. Objects are named by their number in the file.
//
// Every offset, count and reference is checked against the data before it is used, so
// any bytes at all give either a reader or a problem, never a read outside the data.
// Values read as the libplist parser gives them: a one-byte text ends at its first zero
// byte, a sixteen-byte integer is its low eight bytes, and a UTF-16 text drops the
// surrogates that do not pair up.
class OrvBinaryPlistReader {
public:
    using Ref = std::uint32_t;
    static constexpr Ref none = 0xFFFFFFFFu;

    enum class Kind : std::uint8_t { Boolean, Integer, Real, Date, Data, Text, Array, Dictionary, Uid, Other };

    // The reader of the data, or none and what is wrong with it. Data of 4 GiB or more is
    // refused.
    static std::optional<OrvBinaryPlistReader> fromData(const QByteArray& data, QString* problem);

    // What a reader that builds the whole tree would trip over, empty when nothing: a
    // dictionary key that is not a text or holds a zero character, a reference to a
    // missing object, a container that contains itself, nesting deeper than
    // `maximumDepth`, more than `maximumExpandedObjects` objects once every reference is
    // copied out, or an object the libplist parser does not read (a null, a fill byte, an
    // ordered set, an empty UTF-16 text, a UID beyond 32 bits) among those reached from
    // the top object.
    QString structureProblem(int maximumDepth, std::uint64_t maximumExpandedObjects) const;

    Ref top() const { return m_top; }
    std::uint32_t objectCount() const { return static_cast<std::uint32_t>(m_objects.size()); }

    // Kind::Other for none and for objects of no other kind.
    Kind kind(Ref object) const;
    bool boolean(Ref object) const;
    // An integer's bits; negative integers are stored as their two's complement.
    std::uint64_t integer(Ref object) const;
    // A real, or a date's seconds since 2001.
    double real(Ref object) const;
    std::uint64_t uid(Ref object) const;
    // None unless the object is a text.
    QString text(Ref object) const;
    QByteArray data(Ref object) const;

    // The items of an array or the entries of a dictionary; 0 for other objects.
    std::uint32_t count(Ref object) const;
    Ref item(Ref array, std::uint32_t index) const;
    Ref keyAt(Ref dictionary, std::uint32_t index) const;
    Ref valueAt(Ref dictionary, std::uint32_t index) const;
    // The value of the first entry with the key; none when there is none.
    Ref value(Ref dictionary, std::string_view asciiKey) const;
    Ref value(Ref dictionary, QStringView key) const;

    // The keys of one dictionary, hashed for the many lookups of a decoder in it. One
    // index serves dictionary after dictionary without allocating again. Small
    // dictionaries and those with UTF-16 keys are searched through as `value` does.
    class KeyIndex {
    public:
        void build(const OrvBinaryPlistReader& reader, Ref dictionary);
        Ref dictionary() const { return m_dictionary; }
        // As reader.value(dictionary(), asciiKey), for the reader it was built with.
        Ref value(const OrvBinaryPlistReader& reader, std::string_view asciiKey) const;

    private:
        Ref m_dictionary = none;
        bool m_hashed = false;
        std::uint32_t m_mask = 0;
        // Entry number + 1 by hash slot; 0 is an empty slot.
        std::vector<std::uint32_t> m_slots;
    };

private:
    struct Object {
        std::uint32_t body = 0;   // first byte after the marker and its length
        std::uint32_t count = 0;  // bytes, UTF-16 units, items or entries
        std::uint8_t type = 0;    // the marker's high nibble
        std::uint8_t info = 0;    // its low nibble
    };

    OrvBinaryPlistReader() = default;
    const Object* object(Ref ref) const { return ref < m_objects.size() ? &m_objects[ref] : nullptr; }
    std::uint64_t bigEndian(std::uint64_t position, unsigned size) const;
    // The reference stored in a container's body at the index; none when it names no object.
    Ref reference(const Object& container, std::uint64_t index) const;
    bool keyIs(Ref key, std::string_view asciiKey) const;

    QByteArray m_data;
    const unsigned char* m_bytes = nullptr;
    std::vector<Object> m_objects;
    std::uint8_t m_refSize = 1;
    Ref m_top = none;
};
