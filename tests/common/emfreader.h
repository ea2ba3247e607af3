// Reads an Enhanced Metafile back record by record for the tests, checking
// the framing a viewer relies on: the header's signature, size, record
// count and description; every record at least 8 bytes, a multiple of 4 and
// inside the file; the end record last.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

// One record with little-endian readers for its fields. Offsets count from the start of the
// record, so 0 is the type and 4 is the size.
struct EmfRecord {
    std::uint32_t type = 0;
    QByteArray bytes; // the whole record, type and size included

    // Reads from the highest byte down, so bytes 01 00 00 00 give 1. An offset outside the record
    // gives 0xdeadbeef instead of reading past the bytes.
    std::uint32_t u32(int offset) const {
        if (offset < 0 || offset + 4 > bytes.size()) return 0xdeadbeef;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | std::uint8_t(bytes[offset + i]);
        return v;
    }
    std::int32_t i32(int offset) const { return std::int32_t(u32(offset)); }
    // Copies the bits of the 32-bit value into a float, without any numeric conversion.
    float f32(int offset) const {
        const std::uint32_t u = u32(offset);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Four values at offset, offset+4, offset+8 and offset+12 are taken as left, top, right and
    // bottom, and become the two corner points of the QRect.
    QRect rect(int offset) const {
        return QRect(QPoint(i32(offset), i32(offset + 4)),
                     QPoint(i32(offset + 8), i32(offset + 12)));
    }
};

// Holds the records in file order. The accessors below read the first record, so they may be used
// only when records is not empty.
struct EmfFile {
    QString error; // empty when the file is sound
    std::vector<EmfRecord> records;

    const EmfRecord& header() const { return records.front(); }
    // The header stores bounds at offset 8, frame at 24, handles at 56 and the device size at 72.
    QRect bounds() const { return header().rect(8); }
    QRect frame() const { return header().rect(24); }
    QSize device() const { return QSize(header().i32(72), header().i32(76)); }
    // Only the low 16 bits of the dword at 56 count as the handle number.
    int handles() const { return int(header().u32(56) & 0xffff); }

    std::vector<const EmfRecord*> ofType(std::uint32_t type) const {
        std::vector<const EmfRecord*> out;
        for (const EmfRecord& r : records)
            if (r.type == type) out.push_back(&r);
        return out;
    }
    int count(std::uint32_t type) const { return int(ofType(type).size()); }
};

// Walks the bytes record by record, using each record's own size, then checks the header and the
// end record against what was found. On any failure it returns the records read so far, with error
// set.
inline EmfFile readEmf(const QByteArray& file) {
    EmfFile out;
    auto fail = [&](const QString& why) {
        out.error = why;
        return out;
    };
    auto le32 = [&](qint64 at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | std::uint8_t(file[int(at + i)]);
        return v;
    };
    qint64 at = 0;
    while (at < file.size()) {
        // Fewer than 8 bytes left cannot hold a record's type and size.
        if (at + 8 > file.size())
            return fail(QStringLiteral("record header cut off at %1").arg(at));
        const std::uint32_t type = le32(at), size = le32(at + 4);
        // A size below 8 or not a multiple of 4 breaks the framing. A size of 0 would also stop
        // the walk from moving forward.
        if (size < 8 || size % 4 != 0)
            return fail(QStringLiteral("record %1 at %2 has size %3").arg(type).arg(at).arg(size));
        if (at + qint64(size) > file.size())
            return fail(QStringLiteral("record %1 at %2 runs past the end").arg(type).arg(at));
        out.records.push_back(EmfRecord{type, file.mid(int(at), int(size))});
        at += size;
    }
    if (out.records.empty()) return fail(QStringLiteral("empty file"));
    const EmfRecord& h = out.records.front();
    // A header must be type 1 and hold at least 108 bytes, because the description offset is
    // checked against that length.
    if (h.type != 1 || h.bytes.size() < 108) return fail(QStringLiteral("no header first"));
    if (h.u32(40) != 0x464D4520) return fail(QStringLiteral("bad signature"));
    // The header's byte count at 48 must equal the file length, and its record count at 52 must
    // equal the records found.
    if (h.u32(48) != std::uint32_t(file.size()))
        return fail(
            QStringLiteral("header gives %1 bytes, file has %2").arg(h.u32(48)).arg(file.size()));
    if (h.u32(52) != out.records.size())
        return fail(QStringLiteral("header gives %1 records, file has %2")
                        .arg(h.u32(52))
                        .arg(out.records.size()));
    const std::uint32_t ndesc = h.u32(60), offdesc = h.u32(64);
    // The description has ndesc 16-bit characters, so 2 bytes each, starting at offdesc. It must
    // lie after the 108 fixed bytes and inside the header. qint64 keeps the sum from wrapping.
    if (ndesc && (offdesc < 108 || offdesc + 2 * qint64(ndesc) > h.bytes.size()))
        return fail(QStringLiteral("description outside the header"));
    const EmfRecord& eof = out.records.back();
    // The end record is type 14, and its last dword repeats the record's size.
    if (eof.type != 14 || eof.u32(eof.bytes.size() - 4) != std::uint32_t(eof.bytes.size()))
        return fail(QStringLiteral("no end record last"));
    // Only the records between the first and the last are checked.
    for (std::size_t i = 1; i + 1 < out.records.size(); ++i)
        if (out.records[i].type == 1 || out.records[i].type == 14)
            return fail(QStringLiteral("header or end record inside the file"));
    return out;
}
