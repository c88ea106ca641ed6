#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A property-list tree built to be written once as a binary property list ("bplist00").
// Scalars (texts, keys, numbers, UIDs, data) are stored as the bytes of their object and
// uniqued as they are made, so that equal scalars are one node and one object in the
// file; containers hold node numbers. A large workspace archive is millions of nodes:
// they live in a few flat arrays instead of one heap block each, and writing takes time
// in proportion to the tree's size.
//
// Texts end at their first zero byte, as the C strings of the earlier writer did, so
// files stay as they were written before.
class OrvBinaryPlistTree {
public:
    using Node = std::uint32_t;

    OrvBinaryPlistTree() = default;
    OrvBinaryPlistTree(const OrvBinaryPlistTree&) = delete;
    OrvBinaryPlistTree& operator=(const OrvBinaryPlistTree&) = delete;

    Node boolean(bool value);
    // Negative numbers are passed as their two's complement and take eight bytes.
    Node integer(std::uint64_t value);
    Node real(double value);
    Node uid(std::uint64_t value);
    Node text(const QString& value);
    Node data(const QByteArray& value);
    // The node of a boolean, integer, real, text or data value; none for any other value.
    // Unsigned values beyond the signed 64-bit range are clamped to it.
    std::optional<Node> scalar(const QVariant& value);

    Node array();
    Node dictionary();
    void append(Node array, Node item);
    // A key already in the dictionary keeps its place and takes the new value.
    void set(Node dictionary, const QString& key, Node value);
    void set(Node dictionary, std::string_view key, Node value);

    // The binary property list of the tree under `root`. Objects are numbered in the order
    // they are first met, a container before its contents and each key before its value.
    QByteArray binaryData(Node root) const;

private:
    static constexpr std::uint32_t containerFlag = 0x80000000u;
    struct Record {
        // A scalar: its bytes in m_bytes. A container: its index in m_containers, with
        // containerFlag set in `length`.
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Container {
        unsigned type = 0;  // 0xA for an array, 0xD for a dictionary
        // An array's items; a dictionary's entries as key, value, key, value.
        std::vector<Node> items;
    };
    // An open-addressed table of the scalars made so far, by the hash of their bytes. The
    // hash is kept beside the node so that growing the table never reads the bytes again.
    struct Slot {
        std::uint64_t hash = 0;
        Node node = 0;
        bool used = false;
    };

    std::string_view bytesOf(Node node) const { return {m_bytes.data() + m_records[node].offset, m_records[node].length}; }
    bool isContainer(Node node) const { return (m_records[node].length & containerFlag) != 0; }
    // The node of the scalar whose bytes were appended to m_bytes from `start` on: an
    // equal one made before, or a new one.
    Node finishScalar(std::size_t start);
    Node container(unsigned type);
    Node textOfUtf8(std::string_view utf8);
    void setKeyNode(Node dictionary, Node keyText, Node value);
    void growScalars();
    void number(Node node, std::vector<std::uint32_t>& index, std::vector<Node>& order) const;

    std::string m_bytes;
    std::vector<Record> m_records;
    std::vector<Container> m_containers;
    std::vector<Slot> m_scalars;
    std::size_t m_scalarCount = 0;
    // UIDs are most of an archive's scalars and dense: their nodes by value.
    std::vector<Node> m_uids;
    QHash<QString, Node> m_keys;
};
