// Test helper: picture files made by the tests, as a server could send them. Header-only.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

namespace optest {

// A PNG file of an all-black 8-bit grey picture of width x height. Black rows pack tightly: a
// file of a few hundred kilobytes holds a picture of hundreds of megabytes, as a hostile icon
// would.
inline QByteArray blackPng(int width, int height)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray typed = QByteArray(type) + data;
        QByteArray bytes(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), bytes.data());
        bytes += typed;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))),
                              crc.data());
        return bytes + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8; // bits per sample, grey (colour type 0), deflate, no filter, no interlace

    // The rows (a filter byte, then the samples), compressed a row at a time.
    QByteArray pixels;
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray row(width + 1, '\0');
    QByteArray out(64 * 1024, '\0');
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            pixels.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels) + chunk("IEND", {});
}

} // namespace optest
