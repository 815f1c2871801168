#pragma once

// PNG files whose pixels are all zero, made without an image library: a
// decompression bomb is a few hundred KB on the wire and gigabytes once
// decoded. The pixel data is deflated as one literal and runs of 258, so
// even a 144 MB image is written in a few milliseconds.

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>

namespace TestHelpers {

namespace ZeroPngDetail {

inline quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline void appendBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

inline void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    appendBigEndian(png, static_cast<quint32>(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBigEndian(png, crc32(typed));
}

// Deflate bits go out least significant first; Huffman codes most
// significant first.
class BitWriter {
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    QByteArray finish()
    {
        if (used_ > 0)
            out_.append(static_cast<char>(current_));
        current_ = 0;
        used_ = 0;
        return out_;
    }

private:
    void bit(quint32 b)
    {
        current_ |= static_cast<quint8>(b << used_);
        if (++used_ == 8) {
            out_.append(static_cast<char>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    QByteArray out_;
    quint8 current_ = 0;
    int used_ = 0;
};

// A zlib stream of `length` zero bytes, one fixed-Huffman block.
inline QByteArray zlibZeros(qint64 length)
{
    BitWriter w;
    w.bits(1, 1); // final block
    w.bits(1, 2); // fixed Huffman codes
    qint64 left = length;
    if (left > 0) {
        w.code(0x30, 8); // literal 0
        --left;
    }
    while (left >= 258) {
        w.code(0xc5, 8); // length 258
        w.code(0, 5); // distance 1
        left -= 258;
    }
    for (; left > 0; --left)
        w.code(0x30, 8);
    w.code(0, 7); // end of block
    QByteArray out("\x78\x01", 2);
    out += w.finish();
    appendBigEndian(out, static_cast<quint32>(((length % 65521) << 16) | 1)); // Adler-32 of zeros
    return out;
}

} // namespace ZeroPngDetail

// A width x height PNG of zeros. colorType: 0 grey, 2 RGB, 6 RGBA; bitDepth
// 8 or 16. With rawLimit >= 0 only that many bytes of pixel data are
// written: the header still declares the whole image, which is all a
// decoder sizes its buffer by.
inline QByteArray zeroPng(quint32 width, quint32 height, int colorType = 6, int bitDepth = 8, qint64 rawLimit = -1)
{
    const int channels = colorType == 6 ? 4 : colorType == 2 ? 3 : 1;
    const qint64 rowBytes = 1 + qint64(width) * channels * bitDepth / 8; // filter byte first
    qint64 raw = rowBytes * height;
    if (rawLimit >= 0)
        raw = std::min(raw, rawLimit);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    ZeroPngDetail::appendBigEndian(header, width);
    ZeroPngDetail::appendBigEndian(header, height);
    header.append(static_cast<char>(bitDepth));
    header.append(static_cast<char>(colorType));
    header.append(QByteArray(3, '\0')); // deflate, adaptive filtering, no interlace
    ZeroPngDetail::appendChunk(png, "IHDR", header);
    ZeroPngDetail::appendChunk(png, "IDAT", ZeroPngDetail::zlibZeros(raw));
    ZeroPngDetail::appendChunk(png, "IEND", QByteArray());
    return png;
}

} // namespace TestHelpers
