// The messages between an embedding client and the remote process: each a
// 4-byte little-endian length followed by one pickled object. Requests are
// (window number, command name, args, kwargs); replies are the result or
// an exception object.
#pragma once

#include "utils/value.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace embedproto {

// No frame in either direction may be longer: a larger length is taken as
// a broken or hostile peer, not as something to allocate.
constexpr quint32 maxFrameLength = 1u << 30;

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Request {
    qint64 window = 0;
    QString name;
    // the arguments as plain values; filled for application requests
    // (window -1) only, since window commands may take any object
    ValueList args;
    ValueDict kwargs;
    // (name, args, kwargs) pickled again, for CommandInterpreter::runPickle
    QByteArray call;
};

// Decodes one request. Throws ProtocolError when the bytes are not a
// pickled 4-tuple of (int, str, tuple or list, dict), or when the
// arguments of an application request have no plain value.
Request decodeRequest(const QByteArray& data);

// The pickled form of value; a value that cannot be pickled gives the
// pickled error saying so.
QByteArray pickleValue(const Value& value);

// The pickled form of a built-in exception (type "ValueError",
// "AttributeError", ...) carrying message.
QByteArray pickleError(const QString& type, const QString& message);

} // namespace embedproto
