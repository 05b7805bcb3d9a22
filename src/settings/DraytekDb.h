#pragma once
#include <QString>
#include <QStringList>

namespace halvorn {

// The settings file Draytek.db beside the programs: Windows-1252 text lines, each ended by
// CR LF. Line 1 the router's address, line 2 the enciphered password, line 3 the restart
// hour. The readers decide what each line means; this class only moves lines.
class DraytekDb
{
public:
    static QString fileName() { return QStringLiteral("Draytek.db"); }
    // No line a program writes comes near this (a host name is at most 253 bytes, the
    // password line one byte per character); a longer one means the file is not a settings
    // file. With it, reading three lines never takes more than about 3 KiB.
    static constexpr qsizetype MaxLineBytes = 1024;
    // Bytes taken from the file per read.
    static constexpr qsizetype ReadChunkBytes = 512;
    // Raised (as Failure::number, "Bad file mode") when something other than a regular file
    // or a folder stands at the path: a FIFO, a device, a socket, a symbolic link.
    static constexpr int NotARegularFile = 54;

    explicit DraytekDb(QString filePath);
    // The file in `folder` (normally halvorn::executableFolder()).
    static DraytekDb inFolder(const QString& folder);

    QString path() const { return m_path; }
    bool exists() const;

    // Returns the first `keep` lines of the file (fewer if the file is shorter), reading no
    // further than they go. A line ends at CR LF (a lone LF is accepted too); the terminator
    // is not part of the value; a last line without terminator is still a line. The path
    // must name a regular file: it is opened without waiting and without following a
    // symbolic link. Raises halvorn::Failure when the file cannot be opened or read, is not
    // a regular file (NotARegularFile for a FIFO, a device or a socket), or when a line it
    // would return is longer than MaxLineBytes.
    QStringList readLines(qsizetype keep = 3) const;

    // Writes the three lines (each at most MaxLineBytes): a temporary file in the same folder,
    // flushed to disk, then renamed over the old file, with mode 0600. On any failure the old file
    // is left as it was, the temporary file is removed and halvorn::Failure is raised with a
    // description naming the file and the reason.
    void write(const QString& address, const QString& encipheredPassword,
               const QString& hour) const;

private:
    QString m_path;
};

} // namespace halvorn
