// Strict UTF-8: text from outside (commands, documents) is refused when it
// is not well-formed, instead of having bad bytes silently replaced, which
// would make two different names read as one.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class Utf8Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The position of the first byte that is not part of well-formed UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included), or
// -1 when all of it is well-formed.
qsizetype invalidUtf8At(const char* data, qsizetype size);

// The text of bytes, every byte kept (NUL included); throws Utf8Error
// naming the position of the first bad byte.
QString decodeUtf8Strict(const QByteArray& bytes);
