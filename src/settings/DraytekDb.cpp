#include "DraytekDb.h"

#include "platform/Failure.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {
namespace {

int numberForErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorNumber::PermissionDenied;
    case ENOENT:
    case ENOTDIR:
        return ErrorNumber::PathNotFound;
    default:
        return ErrorNumber::PathFileAccess;
    }
}

Failure writeFailure(const QString& path, const char* step, int error)
{
    return Failure(numberForErrno(error),
                   QStringLiteral("Cannot write %1 (%2): %3")
                       .arg(QDir::toNativeSeparators(path), QString::fromLatin1(step),
                            QString::fromLocal8Bit(std::strerror(error))));
}

// Writes all of `bytes`, resuming after interruptions and partial writes; false with errno
// set on failure.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

DraytekDb::DraytekDb(QString filePath) : m_path(std::move(filePath)) {}

DraytekDb DraytekDb::inFolder(const QString& folder)
{
    return DraytekDb(QDir(folder).filePath(fileName()));
}

bool DraytekDb::exists() const
{
    return QFileInfo(m_path).isFile(); // a folder of that name is no settings file
}

QStringList DraytekDb::readLines(qsizetype keep) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(m_path);
        const int number = !info.exists()       ? ErrorNumber::FileNotFound
                           : !info.isReadable() ? ErrorNumber::PermissionDenied
                                                : ErrorNumber::PathFileAccess;
        throw Failure(number, QStringLiteral("Cannot read %1: %2")
                                  .arg(QDir::toNativeSeparators(m_path), file.errorString()));
    }
    QStringList lines;
    QByteArray current;  // the line being read, while it is one of those kept
    bool inLine = false; // something of a line has been read after the last terminator
    const auto tooLong = [&] {
        return Failure(ErrorNumber::Overflow,
                       QStringLiteral("Cannot read %1: line %2 is longer than %3 bytes")
                           .arg(QDir::toNativeSeparators(m_path))
                           .arg(lines.size() + 1)
                           .arg(MaxLineBytes));
    };
    const auto finishLine = [&] {
        if (current.endsWith('\r'))
            current.chop(1);
        if (current.size() > MaxLineBytes)
            throw tooLong();
        lines.append(fromAnsi(current));
    };
    constexpr qint64 Chunk = 64 * 1024;
    for (;;) {
        const QByteArray chunk = file.read(Chunk);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw Failure(ErrorNumber::DeviceIO,
                              QStringLiteral("Cannot read %1: %2")
                                  .arg(QDir::toNativeSeparators(m_path), file.errorString()));
            break;
        }
        qsizetype from = 0;
        while (from < chunk.size()) {
            const qsizetype lf = chunk.indexOf('\n', from);
            const qsizetype end = lf < 0 ? chunk.size() : lf;
            // Lines past those kept are read and dropped without being held; a kept line
            // stops growing once it is over the limit (the extra byte may be its CR).
            if (lines.size() < keep) {
                current.append(chunk.constData() + from, end - from);
                if (current.size() > MaxLineBytes + 1)
                    throw tooLong();
            }
            inLine = true;
            if (lf < 0)
                break;
            if (lines.size() < keep)
                finishLine();
            current.clear();
            inLine = false;
            from = lf + 1;
        }
    }
    // The last line without a terminator is still a line.
    if (inLine && lines.size() < keep)
        finishLine();
    return lines;
}

void DraytekDb::write(const QString& address, const QString& encipheredPassword,
                      const QString& hour) const
{
    // A line break inside a value would shift every later line of the file.
    for (const QString* value : {&address, &encipheredPassword, &hour}) {
        if (value->contains(u'\r') || value->contains(u'\n'))
            throw Failure(ErrorNumber::InvalidProcedureCall,
                          QStringLiteral("Cannot write %1: a value holds a line break")
                              .arg(QDir::toNativeSeparators(m_path)));
    }
    const QByteArray content =
        toAnsi(address) + "\r\n" + toAnsi(encipheredPassword) + "\r\n" + toAnsi(hour) + "\r\n";

    const QFileInfo info(m_path);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                             info.fileName() + QStringLiteral(".XXXXXX"));
    // mkstemp creates the file with mode 0600: the enciphered password stays private.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw writeFailure(m_path, "create temporary file", errno);

    auto fail = [&](const char* step) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return writeFailure(m_path, step, error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        throw fail("set mode");
    if (!writeAll(fd, content))
        throw fail("write");
    if (::fsync(fd) != 0)
        throw fail("flush");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw writeFailure(m_path, "close", error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) !=
        0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw writeFailure(m_path, "replace", error);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace halvorn
