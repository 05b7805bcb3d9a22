#pragma once
// What every fuzz target shares: a check that ends the run as a finding, and a scratch
// folder for the targets that read files.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace halvorn::fuzz {

// A broken expectation is a finding like a crash: libFuzzer keeps the input that caused it.
[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define HALVORN_FUZZ_CHECK(condition)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::halvorn::fuzz::fail(#condition, __FILE__, __LINE__);                                 \
    } while (false)

// One folder for the whole run (under $TMPDIR; scripts/fuzz.sh points it at a memory file
// system), removed when the process ends normally.
inline const QString& scratchFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/halvorn-fuzz-XXXXXX"));
    if (!folder.isValid())
        fail("cannot create a scratch folder", __FILE__, __LINE__);
    static const QString path = folder.path();
    return path;
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace halvorn::fuzz
