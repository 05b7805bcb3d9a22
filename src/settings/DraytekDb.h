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
    // No line a program writes comes near this; a longer one means the file is not a
    // settings file, and reading it would only exhaust memory.
    static constexpr qsizetype MaxLineBytes = 1024 * 1024;

    explicit DraytekDb(QString filePath);
    // The file in `folder` (normally halvorn::executableFolder()).
    static DraytekDb inFolder(const QString& folder);

    QString path() const { return m_path; }
    bool exists() const;

    // Reads the whole file and returns its first `keep` lines (fewer if the file is
    // shorter). A line ends at CR LF (a lone LF is accepted too); the terminator is not part
    // of the value; a last line without terminator is still a line. Raises
    // halvorn::Failure when the file cannot be opened or read, or when a line it would
    // return is longer than MaxLineBytes.
    QStringList readLines(qsizetype keep = 3) const;

    // Writes the three lines: a temporary file in the same folder, flushed to disk, then
    // renamed over the old file, with mode 0600. On any failure the old file is left as it
    // was, the temporary file is removed and halvorn::Failure is raised with a description
    // naming the file and the reason.
    void write(const QString& address, const QString& encipheredPassword,
               const QString& hour) const;

private:
    QString m_path;
};

} // namespace halvorn
