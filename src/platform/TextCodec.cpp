#include "TextCodec.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace halvorn {
namespace {

// One converter per direction, opened on first use; iconv_t is not thread-safe, hence
// the mutex (the programs are single-threaded, the tests and benchmarks may not be).
struct Converter
{
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    iconv_t cd;
    std::mutex mutex;
};

Converter& encoder()
{
    static Converter c("WINDOWS-1252", "UTF-8");
    return c;
}
Converter& decoder()
{
    static Converter c("UTF-8", "WINDOWS-1252");
    return c;
}

bool convertOne(Converter& c, const char* in, size_t inLen, QByteArray& out)
{
    char buffer[8];
    char* inPtr = const_cast<char*>(in);
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(c.cd, &inPtr, &inLen, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
    return true;
}

} // namespace

QByteArray toAnsi(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    Converter& c = encoder();
    std::lock_guard lock(c.mutex);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) { // ASCII is the same in both; skip iconv for the common case
            out.append(static_cast<char>(u));
            continue;
        }
        if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
            out.append(static_cast<char>(u)); // undefined slots pass through unchanged
            continue;
        }
        qsizetype len = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            len = 2;
        const QByteArray utf8 = QStringView(text).mid(i, len).toUtf8();
        if (!convertOne(c, utf8.constData(), static_cast<size_t>(utf8.size()), out))
            out.append('?');
        i += len - 1;
    }
    return out;
}

QString fromAnsi(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    Converter& c = decoder();
    std::lock_guard lock(c.mutex);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.append(QChar(b));
            continue;
        }
        QByteArray utf8;
        if (convertOne(c, &ch, 1, utf8))
            out.append(QString::fromUtf8(utf8));
        else
            out.append(QChar(b)); // undefined in the code page: keep the byte's value
    }
    return out;
}

} // namespace halvorn
