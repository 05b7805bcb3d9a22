#include "ReportStore.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {

namespace {

const QString SystemFolderName = QStringLiteral("Zozo07");
constexpr qsizetype CopyChunk = 64 * 1024; // bytes copied from the old store per read

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One text as one stored line: a line break inside would split the record.
QByteArray storedLine(const QString& text)
{
    QByteArray bytes = toAnsi(text);
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes + "\r\n";
}

QString describe(const ReportTexts& t)
{
    return QStringLiteral("application=\"%1\" module=\"%2\" class=\"%3\" procedure=\"%4\" "
                          "description=\"%5\"")
        .arg(t.application, t.module, t.className, t.procedure, t.description);
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int openPath(const QString& path, int flags, mode_t mode = 0666)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The whole of a regular file, opened without following a link and without waiting (a FIFO
// put in its place would hold the service up); nullopt when it does not exist, is no regular
// file or cannot be read, with `missing` telling the first case apart.
std::optional<QByteArray> readRegularFile(const QString& path, bool* missing = nullptr)
{
    Fd fd(openPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (missing)
        *missing = !fd.valid() && errno == ENOENT;
    struct stat info
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes;
    QByteArray chunk(CopyChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(chunk.constData(), n);
    }
}

// The folder is shared by every user of the machine, as the store is: each may add to it.
// Only the last level is made; the base folder belongs to the machine's set-up.
bool createSystemFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0777) != 0)
        return errno == EEXIST && QFileInfo(folder).isDir(); // made by another process
    ::chmod(native.constData(), 0777);                       // past the umask
    return true;
}

// The exclusive lock every store operation holds, released when it goes out of scope.
class StoreLock
{
public:
    explicit StoreLock(const QString& lockPath)
        : m_fd(openPath(lockPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644))
    {
        if (!m_fd.valid()) {
            m_error = errno;
            return;
        }
        int rc;
        do {
            rc = ::flock(m_fd.get(), LOCK_EX);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            m_error = errno;
            ::close(m_fd.release());
        }
    }
    bool held() const { return m_fd.valid(); }
    int error() const { return m_error; }

private:
    Fd m_fd;
    int m_error = 0;
};

// Writes `head` (the old store, streamed from `oldFd` when valid) and `tail` to the
// temporary file, flushes it and renames it over the store; then flushes the folder so the
// rename itself survives a power loss. The store is untouched unless the rename happens.
bool replaceStore(const QString& folder, const QString& tempPath, const QString& storePath,
                  int oldFd, const QByteArray& tail, QString* error)
{
    // A stale temporary file is removed, never appended to; creating it anew (never through
    // a link someone placed there) is safe in a folder that every user may write.
    ::unlink(QFile::encodeName(tempPath).constData());
    Fd temp(openPath(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!temp.valid()) {
        *error = QStringLiteral("cannot create %1: %2").arg(tempPath, errnoText(errno));
        return false;
    }
    bool ok = true;
    if (oldFd >= 0) {
        QByteArray chunk(CopyChunk, Qt::Uninitialized);
        char last = '\n';
        for (;;) {
            const ssize_t n = ::read(oldFd, chunk.data(), static_cast<size_t>(chunk.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = QStringLiteral("cannot read the store: %1").arg(errnoText(errno));
                ok = false;
                break;
            }
            if (n == 0)
                break;
            last = chunk.at(n - 1);
            if (!writeAll(temp.get(), chunk.constData(), n)) {
                ok = false;
                break;
            }
        }
        // A store whose last line lost its line end (written by something else) gets one,
        // so the new record's first line does not run into it.
        if (ok && last != '\n' && !writeAll(temp.get(), "\r\n", 2))
            ok = false;
    }
    if (ok && !writeAll(temp.get(), tail.constData(), tail.size()))
        ok = false;
    if (ok && ::fsync(temp.get()) != 0)
        ok = false;
    if (ok && ::close(temp.release()) != 0)
        ok = false;
    if (!ok) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot write %1: %2").arg(tempPath, errnoText(errno));
        ::unlink(QFile::encodeName(tempPath).constData());
        return false;
    }
    if (::rename(QFile::encodeName(tempPath).constData(),
                 QFile::encodeName(storePath).constData()) != 0) {
        *error = QStringLiteral("cannot replace %1: %2").arg(storePath, errnoText(errno));
        ::unlink(QFile::encodeName(tempPath).constData());
        return false;
    }
    Fd dir(openPath(folder, O_RDONLY | O_DIRECTORY));
    if (dir.valid())
        ::fsync(dir.get());
    return true;
}

} // namespace

ReportStore::ReportStore(std::function<QString()> baseFolder, MessageBox& messageBox,
                         SystemLog& log, const Clock& clock)
    : m_baseFolder(std::move(baseFolder)), m_messageBox(messageBox), m_log(log), m_clock(clock)
{
}

QString ReportStore::systemFolder() const
{
    return m_baseFolder() + u'/' + SystemFolderName;
}
QString ReportStore::storePath() const
{
    return systemFolder() + QStringLiteral("/ErrorReport.txt");
}
QString ReportStore::tempPath() const
{
    return systemFolder() + QStringLiteral("/ErrorReport.tmp");
}
QString ReportStore::lockPath() const
{
    return systemFolder() + QStringLiteral("/ErrorReport.lock");
}

QByteArray ReportStore::recordBytes(const ReportTexts& texts, const QDateTime& when)
{
    QByteArray record = "\r\n--- Error Report ---\r\n";
    record += storedLine(texts.application);
    record += storedLine(texts.module);
    record += storedLine(texts.className);
    record += storedLine(texts.procedure);
    record += storedLine(texts.description);
    record += storedLine(when.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    return record;
}

ReportStore::AppendResult ReportStore::append(const ReportTexts& texts, std::function<void()> done)
{
    const QString base = m_baseFolder();
    const QString folder = systemFolder();
    // Only the last level is created: the base folder belongs to the machine's set-up. An
    // unknown base (empty) would put the folder at the file-system root; that is refused.
    if (base.isEmpty() || (!QFileInfo(folder).isDir() && !createSystemFolder(folder))) {
        m_log.error(QStringLiteral("report store: cannot create the folder %1; report not "
                                   "stored: ")
                        .arg(folder) +
                    describe(texts));
        m_messageBox.show(QStringLiteral("Erro: Não foi possível criar a pasta de sistema. "
                                         "Contacte o Administrador."),
                          QStringLiteral("Pasta de Sistema"), MessageBox::Icon::Critical,
                          std::move(done));
        return AppendResult::FolderError;
    }

    const auto fail = [&](const QString& why) {
        m_log.error(QStringLiteral("report store: %1; the store is unchanged and the report "
                                   "is not stored: ")
                        .arg(why) +
                    describe(texts));
        if (done)
            done();
        return AppendResult::Failed;
    };

    const StoreLock lock(lockPath());
    if (!lock.held())
        return fail(QStringLiteral("cannot lock %1: %2").arg(lockPath(), errnoText(lock.error())));

    Fd old(openPath(storePath(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!old.valid() && errno != ENOENT)
        return fail(QStringLiteral("cannot read %1: %2").arg(storePath(), errnoText(errno)));
    struct stat info
    {
    };
    if (old.valid() && (::fstat(old.get(), &info) != 0 || !S_ISREG(info.st_mode)))
        return fail(QStringLiteral("%1 is not a regular file").arg(storePath()));

    QString error;
    if (!replaceStore(folder, tempPath(), storePath(), old.get(), recordBytes(texts, m_clock.now()),
                      &error))
        return fail(error);
    if (done)
        done();
    return AppendResult::Stored;
}

std::optional<QByteArray> ReportStore::read() const
{
    if (!QFileInfo(systemFolder()).isDir())
        return std::nullopt;
    const StoreLock lock(lockPath());
    if (!lock.held())
        return std::nullopt;
    return readRegularFile(storePath());
}

bool ReportStore::dropLeading(const QByteArray& sent)
{
    const QString folder = systemFolder();
    if (!QFileInfo(folder).isDir())
        return sent.isEmpty();
    const StoreLock lock(lockPath());
    if (!lock.held())
        return false;
    bool missing = false;
    const std::optional<QByteArray> read = readRegularFile(storePath(), &missing);
    if (!read)
        return sent.isEmpty() && missing;
    const QByteArray& current = *read;
    if (!current.startsWith(sent)) {
        m_log.warning(QStringLiteral("report store: %1 changed while its records were sent; it "
                                     "is left as it is")
                          .arg(storePath()));
        return false;
    }
    if (current.size() == sent.size())
        return ::unlink(QFile::encodeName(storePath()).constData()) == 0 || errno == ENOENT;
    if (sent.isEmpty())
        return true;
    QString error;
    if (!replaceStore(folder, tempPath(), storePath(), -1, current.mid(sent.size()), &error)) {
        m_log.error(QStringLiteral("report store: %1; the store is unchanged").arg(error));
        return false;
    }
    return true;
}

bool ReportStore::remove()
{
    const QString folder = systemFolder();
    if (!QFileInfo(folder).isDir())
        return true;
    const StoreLock lock(lockPath());
    if (!lock.held())
        return false;
    return ::unlink(QFile::encodeName(storePath()).constData()) == 0 || errno == ENOENT;
}

} // namespace halvorn
