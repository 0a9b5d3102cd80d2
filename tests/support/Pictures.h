#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// A picture of one colour, encoded as the sites serve it (JPEG at quality 90).
inline QByteArray encodedPicture(QColor colour, QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A banner picture: the banner box's size unless told otherwise.
inline QByteArray jpeg(QColor colour, QSize size = {321, 81})
{
    return encodedPicture(colour, size, "JPEG");
}
