#include "ReportStore.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorn {

namespace {

const QString SystemFolderName = QStringLiteral("Zozo07");
constexpr qsizetype CopyChunk = 64 * 1024; // bytes read from a file per call
// The store's files are for their owner and the folder's group (every user who may report);
// the folder passes its group on to what is made in it. Set explicitly, whatever the umask.
constexpr mode_t FileMode = 0660;
constexpr mode_t FolderMode = 02770;
constexpr int LockRetryMs = 10; // between two tries of a lock held elsewhere
// How far back from the end the last whole record is looked for (bytes): a record of the
// largest texts the service takes fits in the larger window.
constexpr qint64 TailWindows[] = {4 * 1024, 64 * 1024, 4 * 1024 * 1024};
const QByteArray MarkerLine = "--- Error Report ---";

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One text as one stored line: a line break inside would split the record, and a text that
// is exactly the marker line would be taken for the start of a record (the torn-tail cut
// would then cut a whole record short), so it gets a trailing blank.
QByteArray storedLine(const QString& text)
{
    QByteArray bytes = toAnsi(text);
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    if (bytes == MarkerLine)
        bytes += ' ';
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
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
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

bool isRegular(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Reads a regular file piece by piece, opened without following a link and without waiting
// (a FIFO put in its place would hold the service up). False when it does not exist, is no
// regular file or cannot be read, with `missing` telling the first case apart.
bool readChunks(const QString& path, const std::function<void(const char*, qsizetype)>& take,
                bool* missing = nullptr)
{
    Fd fd(openPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (missing)
        *missing = !fd.valid() && errno == ENOENT;
    if (!fd.valid() || !isRegular(fd.get()))
        return false;
    QByteArray chunk(CopyChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        take(chunk.constData(), n);
    }
}

std::optional<QByteArray> readRegularFile(const QString& path, bool* missing = nullptr)
{
    QByteArray bytes;
    if (!readChunks(
            path, [&](const char* data, qsizetype n) { bytes.append(data, n); }, missing))
        return std::nullopt;
    return bytes;
}

// The folder is shared by every user who may report (see FolderMode). Only the last level
// is made; the base folder belongs to the machine's set-up.
bool createSystemFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), FolderMode) != 0)
        return errno == EEXIST && QFileInfo(folder).isDir(); // made by another process
    ::chmod(native.constData(), FolderMode);                 // past the umask
    return true;
}

// A file this process owns gets the store's mode, whatever the umask of whoever made it.
void ownMode(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != FileMode)
        ::fchmod(fd, FileMode);
}

// The exclusive lock every store operation holds, released when it goes out of scope. Taken
// without waiting on the file itself (a FIFO or a link in its place is replaced by a lock
// file), and waited for at most LockWaitMs while another process holds it.
class StoreLock
{
public:
    StoreLock(const QString& lockPath, int waitMs)
    {
        const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
        m_fd = Fd(openPath(lockPath, flags, FileMode));
        if (!m_fd.valid() && errno == EACCES) // made by another user before modes were set
            m_fd = Fd(openPath(lockPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (!m_fd.valid() ? errno == ELOOP : !isRegular(m_fd.get())) {
            m_fd = Fd();
            if (::unlink(QFile::encodeName(lockPath).constData()) == 0)
                m_fd = Fd(openPath(lockPath, flags | O_EXCL, FileMode));
        }
        if (!m_fd.valid()) {
            m_error = QStringLiteral("cannot open %1: %2").arg(lockPath, errnoText(errno));
            return;
        }
        ownMode(m_fd.get());
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (waited.elapsed() >= waitMs) {
                errno = EWOULDBLOCK;
                break;
            }
            const timespec pause{0, LockRetryMs * 1'000'000L};
            ::nanosleep(&pause, nullptr);
        }
        m_error = errno == EWOULDBLOCK
                      ? QStringLiteral("%1 is held by another process for more than %2 s")
                            .arg(lockPath)
                            .arg(waitMs / 1000.0)
                      : QStringLiteral("cannot lock %1: %2").arg(lockPath, errnoText(errno));
        m_fd = Fd();
    }
    bool held() const { return m_fd.valid(); }
    QString error() const { return m_error; }

private:
    Fd m_fd;
    QString m_error;
};

// Where the last whole record of the store ends: a record is its marker line and the six
// lines after it. Whatever follows the last whole record without being one (a record cut
// short by a crash during its write) is the torn tail. A store whose end holds no marker
// within the last TailWindows is taken as whole.
qint64 wholeRecordsEnd(int fd, qint64 size)
{
    for (const qint64 window : TailWindows) {
        const qint64 from = std::max<qint64>(0, size - window);
        QByteArray tail(size - from, Qt::Uninitialized);
        qint64 got = 0;
        while (got < tail.size()) {
            const ssize_t n =
                ::pread(fd, tail.data() + got, static_cast<size_t>(tail.size() - got), from + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return size; // unreadable: nothing is cut
            got += n;
        }
        // The last line that is exactly the marker.
        qsizetype at = tail.size();
        for (;;) {
            at = at > 0 ? tail.lastIndexOf(MarkerLine, at - 1) : -1;
            if (at < 0)
                break;
            const bool lineStart = at == 0 ? from == 0 : tail.at(at - 1) == '\n';
            const qsizetype end = at + MarkerLine.size();
            if (lineStart && (tail.mid(end, 2) == "\r\n" || tail.mid(end, 1) == "\n"))
                break;
        }
        if (at < 0) {
            if (from == 0)
                return size;
            continue; // look further back
        }
        // Six whole lines after the marker's own line end the record.
        qsizetype pos = tail.indexOf('\n', at);
        for (int line = 0; line < 6 && pos >= 0; ++line)
            pos = tail.indexOf('\n', pos + 1);
        if (pos >= 0)
            return from + pos + 1;
        // All six lines there but the last one's line end (the file was saved without it):
        // whole, if that last line is a whole date-time.
        qsizetype lastLine = tail.indexOf('\n', at);
        int complete = 0;
        for (qsizetype next; lastLine >= 0 && (next = tail.indexOf('\n', lastLine + 1)) >= 0;
             lastLine = next)
            ++complete;
        static const QRegularExpression dateTime(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"));
        if (complete == 5 && dateTime.match(QString::fromLatin1(tail.mid(lastLine + 1))).hasMatch())
            return size;
        // Cut short: the record goes, from the empty line that opens it.
        qsizetype start = at;
        if (start >= 2 && tail.mid(start - 2, 2) == "\r\n" &&
            (start == 2 || tail.at(start - 3) == '\n'))
            start -= 2;
        else if (start >= 1 && tail.at(start - 1) == '\n' &&
                 (start == 1 || tail.at(start - 2) == '\n'))
            start -= 1;
        return from + start;
    }
    return size;
}

// Writes `bytes` to the temporary file, flushes it and renames it over the store; then
// flushes the folder so the rename itself survives a power loss. The store is untouched
// unless the rename happens.
bool replaceStore(const QString& folder, const QString& tempPath, const QString& storePath,
                  const QByteArray& bytes, QString* error)
{
    // A stale temporary file is removed, never appended to; creating it anew (never through
    // a link someone placed there) is safe in a folder that others may write.
    ::unlink(QFile::encodeName(tempPath).constData());
    Fd temp(openPath(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, FileMode));
    if (!temp.valid()) {
        *error = QStringLiteral("cannot create %1: %2").arg(tempPath, errnoText(errno));
        return false;
    }
    ownMode(temp.get());
    if (!writeAll(temp.get(), bytes.constData(), bytes.size()) || ::fsync(temp.get()) != 0 ||
        ::close(temp.release()) != 0) {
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

QDateTime ReportStore::now() const
{
    return m_clock.now();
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

bool ReportStore::folderReady(const ReportTexts& texts, std::function<void()> messageClosed)
{
    const QString base = m_baseFolder();
    const QString folder = systemFolder();
    // Only the last level is created: the base folder belongs to the machine's set-up. An
    // unknown base (empty) would put the folder at the file-system root; that is refused.
    if (!base.isEmpty() && (QFileInfo(folder).isDir() || createSystemFolder(folder)))
        return true;
    m_log.error(QStringLiteral("report store: cannot create the folder %1; report not stored: ")
                    .arg(folder) +
                describe(texts));
    m_messageBox.show(QStringLiteral("Erro: Não foi possível criar a pasta de sistema. "
                                     "Contacte o Administrador."),
                      QStringLiteral("Pasta de Sistema"), MessageBox::Icon::Critical,
                      std::move(messageClosed));
    return false;
}

ReportStore::AppendResult ReportStore::append(const ReportTexts& texts, std::function<void()> done)
{
    if (!folderReady(texts, done))
        return AppendResult::FolderError;
    QString error;
    const bool stored = appendRecords(recordBytes(texts, m_clock.now()), &error);
    if (!stored)
        m_log.error(QStringLiteral("report store: %1; the report is not stored: ").arg(error) +
                    describe(texts));
    if (done)
        done();
    return stored ? AppendResult::Stored : AppendResult::Failed;
}

bool ReportStore::appendRecords(const QByteArray& records, QString* error) const
{
    const StoreLock lock(lockPath(), m_lockWaitMs);
    if (!lock.held()) {
        *error = lock.error();
        return false;
    }
    const QString path = storePath();
    Fd fd(openPath(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, FileMode));
    if (!fd.valid()) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    ownMode(fd.get());

    // A record cut short by a crash during an earlier append goes before the next one, so the
    // store always reads as whole records; it was never acknowledged.
    QByteArray bytes = records;
    if (info.st_size > 0) {
        const qint64 end = wholeRecordsEnd(fd.get(), info.st_size);
        if (end < info.st_size) {
            if (::ftruncate(fd.get(), end) != 0) {
                *error = QStringLiteral("cannot cut back %1: %2").arg(path, errnoText(errno));
                return false;
            }
            m_log.warning(QStringLiteral("report store: %1 bytes of a record cut short at the end "
                                         "of %2 were removed")
                              .arg(info.st_size - end)
                              .arg(path));
        } else {
            // A last line without its line end (written by something else) gets one, so the
            // new record's first line does not run into it.
            char last = '\n';
            if (::pread(fd.get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
                bytes.prepend("\r\n");
        }
    }
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()) || ::fsync(fd.get()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, errnoText(errno));
        return false;
    }
    if (info.st_size == 0) {
        // A new store: its entry in the folder must survive a power loss too.
        Fd dir(openPath(systemFolder(), O_RDONLY | O_DIRECTORY));
        if (dir.valid())
            ::fsync(dir.get());
    }
    return true;
}

std::optional<qsizetype> ReportStore::lineCount() const
{
    if (!QFileInfo(systemFolder()).isDir())
        return std::nullopt;
    const StoreLock lock(lockPath(), m_lockWaitMs);
    if (!lock.held())
        return std::nullopt;
    // Counted as the file streams by, so that a store of any size costs no memory.
    qsizetype lines = 0;
    char last = '\n';
    if (!readChunks(storePath(), [&](const char* data, qsizetype n) {
            lines += std::count(data, data + n, '\n');
            last = data[n - 1];
        }))
        return std::nullopt;
    return last == '\n' ? lines : lines + 1; // a last line without its line end counts too
}

std::optional<QByteArray> ReportStore::read() const
{
    if (!QFileInfo(systemFolder()).isDir())
        return std::nullopt;
    const StoreLock lock(lockPath(), m_lockWaitMs);
    if (!lock.held())
        return std::nullopt;
    return readRegularFile(storePath());
}

bool ReportStore::dropLeading(const QByteArray& sent)
{
    const QString folder = systemFolder();
    if (!QFileInfo(folder).isDir())
        return sent.isEmpty();
    const StoreLock lock(lockPath(), m_lockWaitMs);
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
    if (!replaceStore(folder, tempPath(), storePath(), current.mid(sent.size()), &error)) {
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
    const StoreLock lock(lockPath(), m_lockWaitMs);
    if (!lock.held())
        return false;
    return ::unlink(QFile::encodeName(storePath()).constData()) == 0 || errno == ENOENT;
}

} // namespace halvorn
