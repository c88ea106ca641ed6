#include "core/OrvBinaryPlistWriter.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

int bytesFor(std::uint64_t value)
{
    if (value <= 0xFF) {
        return 1;
    }
    if (value <= 0xFFFF) {
        return 2;
    }
    if (value <= 0xFFFFFFFF) {
        return 4;
    }
    return 8;
}

// References and offsets may be of any width from one to eight bytes; the narrowest
// keeps large files small (three bytes cover sixteen million objects).
int narrowestBytesFor(std::uint64_t value)
{
    int size = 1;
    while (size < 8 && (value >> (size * 8)) != 0) {
        ++size;
    }
    return size;
}

void appendBigEndian(std::string& out, std::uint64_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// An integer object: 1, 2, 4 or 8 bytes. Values with the top bit set are negative
// numbers in two's complement, which take the full 8 bytes.
void appendInteger(std::string& out, std::uint64_t value)
{
    const int size = bytesFor(value);
    out.push_back(static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(size))));
    appendBigEndian(out, value, size);
}

void appendMarker(std::string& out, unsigned type, std::uint64_t count)
{
    if (count < 0x0F) {
        out.push_back(static_cast<char>((type << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((type << 4) | 0x0F));
    appendInteger(out, count);
}

void appendText(std::string& out, const char* text, std::size_t length)
{
    const std::string_view bytes(text, length);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        appendMarker(out, 0x5, length);
        out.append(bytes);
        return;
    }
    const QString unicode = QString::fromUtf8(text, static_cast<qsizetype>(length));
    appendMarker(out, 0x6, static_cast<std::uint64_t>(unicode.size()));
    for (const QChar unit : unicode) {
        appendBigEndian(out, unit.unicode(), 2);
    }
}

class Writer {
public:
    bool add(plist_t node, std::uint64_t& index);
    QByteArray finish() const;

private:
    struct Object {
        std::string bytes;  // the whole object, for a scalar
        unsigned containerType = 0;
        std::vector<std::uint64_t> references;  // an array's items; a dictionary's keys, then its values
    };

    std::uint64_t scalar(std::string bytes, bool unique);
    std::uint64_t text(const char* text, std::size_t length);
    std::uint64_t eightByteScalar(unsigned marker, double value);

    std::vector<Object> m_objects;
    std::unordered_map<std::string, std::uint64_t> m_unique;
};

std::uint64_t Writer::scalar(std::string bytes, bool unique)
{
    if (unique) {
        const auto found = m_unique.find(bytes);
        if (found != m_unique.end()) {
            return found->second;
        }
        m_unique.emplace(bytes, m_objects.size());
    }
    m_objects.push_back({std::move(bytes), 0, {}});
    return m_objects.size() - 1;
}

std::uint64_t Writer::text(const char* value, std::size_t length)
{
    std::string bytes;
    appendText(bytes, value, length);
    return scalar(std::move(bytes), true);
}

// Reals and dates: a double of eight bytes.
std::uint64_t Writer::eightByteScalar(unsigned marker, double value)
{
    std::string bytes(1, static_cast<char>(marker));
    appendBigEndian(bytes, std::bit_cast<std::uint64_t>(value), 8);
    return scalar(std::move(bytes), true);
}

// Objects are numbered in the order they are first met, a container before its
// contents and each key before its value.
bool Writer::add(plist_t node, std::uint64_t& index)
{
    std::string bytes;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        bytes.push_back(static_cast<char>(flag ? 0x09 : 0x08));
        index = scalar(std::move(bytes), true);
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        appendInteger(bytes, value);
        index = scalar(std::move(bytes), true);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        index = eightByteScalar(0x23, value);
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        const double value = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
        index = eightByteScalar(0x33, value);
        return true;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        const int size = bytesFor(value);
        bytes.push_back(static_cast<char>(0x80 | (size - 1)));
        appendBigEndian(bytes, value, size);
        index = scalar(std::move(bytes), true);
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        index = text(value ? value : "", value ? length : 0);
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* value = plist_get_data_ptr(node, &length);
        appendMarker(bytes, 0x4, length);
        if (value != nullptr) {
            bytes.append(value, length);
        }
        // Small blobs of the same bytes recur across cues (levels, patches), so they are
        // uniqued like the other scalars, as libplist's writer did.
        index = scalar(std::move(bytes), true);
        return true;
    }
    case PLIST_ARRAY: {
        index = m_objects.size();
        m_objects.push_back({{}, 0xA, {}});
        std::vector<std::uint64_t> items;
        items.reserve(plist_array_get_size(node));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        bool ok = true;
        for (plist_t item = nullptr; ok && iter != nullptr;) {
            plist_array_next_item(node, iter, &item);
            if (item == nullptr) {
                break;
            }
            std::uint64_t child = 0;
            ok = add(item, child);
            items.push_back(child);
        }
        std::free(iter);
        m_objects[index].references = std::move(items);
        return ok;
    }
    case PLIST_DICT: {
        index = m_objects.size();
        m_objects.push_back({{}, 0xD, {}});
        std::vector<std::uint64_t> keys;
        std::vector<std::uint64_t> values;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        bool ok = true;
        while (ok && iter != nullptr) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (key == nullptr) {
                break;
            }
            keys.push_back(text(key, std::strlen(key)));
            std::free(key);
            std::uint64_t child = 0;
            ok = item != nullptr && add(item, child);
            values.push_back(child);
        }
        std::free(iter);
        keys.insert(keys.end(), values.begin(), values.end());
        m_objects[index].references = std::move(keys);
        return ok;
    }
    default:
        return false;
    }
}

QByteArray Writer::finish() const
{
    const std::uint64_t count = m_objects.size();
    const int refSize = narrowestBytesFor(count == 0 ? 0 : count - 1);
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (const Object& object : m_objects) {
        offsets.push_back(out.size());
        if (object.containerType == 0) {
            out.append(object.bytes);
            continue;
        }
        const std::uint64_t entries = object.containerType == 0xD ? object.references.size() / 2 : object.references.size();
        appendMarker(out, object.containerType, entries);
        for (const std::uint64_t reference : object.references) {
            appendBigEndian(out, reference, refSize);
        }
    }
    const std::uint64_t tableOffset = out.size();
    const int offsetSize = narrowestBytesFor(offsets.empty() ? 0 : offsets.back());
    for (const std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, offsetSize);
    }
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace

QByteArray orvBinaryPlistData(plist_t root)
{
    if (root == nullptr) {
        return {};
    }
    Writer writer;
    std::uint64_t top = 0;
    if (!writer.add(root, top)) {
        return {};
    }
    return writer.finish();
}
