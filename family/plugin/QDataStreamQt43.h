#pragma once
// A Qt data stream fixed at stream version 9 (the Qt 4.3 format): big-endian, floats in
// single precision. The versioned state chunks and the MIDI assignment stream and files
// are written and read with it, so the bytes stay the same whatever Qt writes today.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

class QDataStreamQt43 : public QDataStream {
public:
    static constexpr int kStreamVersion = 9;

    QDataStreamQt43() { setVersion(kStreamVersion); }
    explicit QDataStreamQt43(QIODevice* device) : QDataStream(device) { setVersion(kStreamVersion); }
    QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode) : QDataStream(bytes, mode)
    {
        setVersion(kStreamVersion);
    }
    explicit QDataStreamQt43(const QByteArray& bytes) : QDataStream(bytes) { setVersion(kStreamVersion); }
};
