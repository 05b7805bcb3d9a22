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
    // A folder of that name is no settings file; anything else there (a FIFO, a device, a
    // link) is, and reading it says why it cannot be read.
    const QFileInfo info(m_path);
    return (info.exists() || info.isSymLink()) && !info.isDir();
}

QStringList DraytekDb::readLines(qsizetype keep) const
{
    const QByteArray encoded = QFile::encodeName(m_path);
    // Without O_NONBLOCK a FIFO put in its place would hold the open until a writer came;
    // the file is always written by a rename, so a link in its place is not ours either.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw Failure(NotARegularFile,
                          QStringLiteral("Cannot read %1: it is a symbolic link, not a regular "
                                         "file")
                              .arg(QDir::toNativeSeparators(m_path)));
        const int number = error == ENOENT                     ? ErrorNumber::FileNotFound
                           : error == EACCES || error == EPERM ? ErrorNumber::PermissionDenied
                                                               : ErrorNumber::PathFileAccess;
        throw Failure(number, QStringLiteral("Cannot read %1: %2")
                                  .arg(QDir::toNativeSeparators(m_path),
                                       QString::fromLocal8Bit(std::strerror(error))));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        throw Failure(ErrorNumber::DeviceIO,
                      QStringLiteral("Cannot read %1: %2")
                          .arg(QDir::toNativeSeparators(m_path),
                               QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISDIR(st.st_mode))
        throw Failure(
            ErrorNumber::PathFileAccess,
            QStringLiteral("Cannot read %1: it is a folder").arg(QDir::toNativeSeparators(m_path)));
    if (!S_ISREG(st.st_mode))
        throw Failure(NotARegularFile, QStringLiteral("Cannot read %1: it is not a regular file")
                                           .arg(QDir::toNativeSeparators(m_path)));

    QStringList lines;
    QByteArray current;  // the line being read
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
        current.clear();
        inLine = false;
    };
    // Reading stops with the last line kept: what follows is never read, so neither its
    // length nor an endless file costs anything.
    char chunk[ReadChunkBytes];
    while (lines.size() < keep) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(ErrorNumber::DeviceIO,
                          QStringLiteral("Cannot read %1: %2")
                              .arg(QDir::toNativeSeparators(m_path),
                                   QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0)
            break;
        qsizetype from = 0;
        while (from < n && lines.size() < keep) {
            const char* lf = static_cast<const char*>(std::memchr(chunk + from, '\n', n - from));
            const qsizetype end = lf ? lf - chunk : n;
            current.append(chunk + from, end - from);
            inLine = true;
            // The extra byte may be the line's CR.
            if (current.size() > MaxLineBytes + 1)
                throw tooLong();
            if (!lf)
                break;
            finishLine();
            from = end + 1;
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
    for (const QString* value : {&address, &encipheredPassword, &hour}) {
        if (toAnsi(*value).size() > MaxLineBytes)
            throw Failure(ErrorNumber::Overflow,
                          QStringLiteral("Cannot write %1: a value is longer than %2 bytes")
                              .arg(QDir::toNativeSeparators(m_path))
                              .arg(MaxLineBytes));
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
