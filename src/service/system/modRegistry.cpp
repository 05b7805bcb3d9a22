#include "modRegistry.h"

#include "platform/Failure.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "report_client/ReportClient.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifndef HALVORN_SYSCONFDIR
#define HALVORN_SYSCONFDIR "/etc"
#endif

namespace halvorn {

namespace {

const QString ReferenceMarker = QStringLiteral("SREF=");

// A key or value name becomes one path component of the stand-in tree. Names that would
// step out of their folder ("..", ".", a "/" or NUL inside) or are empty name nothing there.
bool isUsableName(const QString& name)
{
    // Rejecting "." and ".." and any "/" keeps each name to a single folder level under the root.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

QByteArray trimBlanks(const QByteArray& data)
{
    qsizetype first = 0;
    qsizetype last = data.size();
    while (first < last && data.at(first) == ' ')
        ++first;
    while (last > first && data.at(last - 1) == ' ')
        --last;
    return data.mid(first, last - first);
}

} // namespace

modRegistry::modRegistry(QString root, MessageBox& messageBox, ReportService& reports)
    : m_root(std::move(root)), m_messageBox(messageBox), m_reports(reports)
{
}

QString modRegistry::defaultRoot()
{
    const QString fromEnv = qEnvironmentVariable("HALVORN_REGISTRY_ROOT");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStringLiteral(HALVORN_SYSCONFDIR "/halvorn/registry");
}

QString modRegistry::rootName(RootKey root)
{
    switch (root) {
    case RootKey::ClassesRoot:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case RootKey::CurrentUser:
        return QStringLiteral("HKEY_CURRENT_USER");
    case RootKey::LocalMachine:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RootKey::Users:
        return QStringLiteral("HKEY_USERS");
    case RootKey::PerformanceData:
        return QStringLiteral("HKEY_PERFORMANCE_DATA");
    case RootKey::CurrentConfig:
        return QStringLiteral("HKEY_CURRENT_CONFIG");
    case RootKey::DynData:
        return QStringLiteral("HKEY_DYN_DATA");
    case RootKey::None:
        break;
    }
    return {};
}

modRegistry::RootKey modRegistry::ObterChaveRaiz(const QString& name)
{
    for (RootKey root :
         {RootKey::ClassesRoot, RootKey::CurrentUser, RootKey::LocalMachine, RootKey::Users,
          RootKey::PerformanceData, RootKey::CurrentConfig, RootKey::DynData}) {
        // Matching is exact and case-sensitive, so "hkey_users" gives RootKey::None.
        if (name == rootName(root))
            return root;
    }
    return RootKey::None;
}

modRegistry::SplitKey modRegistry::FormatarChave(const QString& keyPath)
{
    try {
        // A path without the "HKEY_" prefix or with a trailing backslash is refused after a
        // message is shown to the user.
        if (!keyPath.startsWith(QLatin1String("HKEY_")) || keyPath.endsWith(u'\\')) {
            m_messageBox.show(QStringLiteral("Formato Incorrecto:\n\n") + keyPath,
                              QStringLiteral("Mendwell"), MessageBox::Icon::None);
            return {};
        }
        const qsizetype slash = keyPath.indexOf(u'\\');
        // A bare root such as "HKEY_USERS" names the root's own folder, with no sub-key.
        if (slash < 0)
            return {ObterChaveRaiz(keyPath), QString()};
        // "HKEY_LOCAL_MACHINE\Software\X" splits into LocalMachine and "Software\X"; an unknown
        // root name such as "HKEY_FOO" gives RootKey::None.
        return {ObterChaveRaiz(keyPath.left(slash)), keyPath.mid(slash + 1)};
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::modRegistry(), QStringLiteral("FormatarChave"),
                      failure);
        return {};
    }
}

RegistryRead modRegistry::readValue(const SplitKey& key, const QString& valueName)
{
    // Opening the key: every part of the sub-key path is one folder below the root's.
    QString folder = m_root + u'/' + rootName(key.root);
    if (!key.subKey.isEmpty()) {
        for (const QString& part : key.subKey.split(u'\\')) {
            // One bad part, for example an empty one from "a\\b", makes the whole key unopenable.
            if (!isUsableName(part))
                return RegistryRead::null();
            folder += u'/' + part;
        }
    }
    if (!QFileInfo(folder).isDir() || !isUsableName(valueName))
        return RegistryRead::null();

    // Querying the value: the file's bytes plus the terminating zero the registry returns
    // must fit the value buffer.
    const QString path = folder + u'/' + valueName;
    if (!QFileInfo(path).isFile())
        return RegistryRead::null();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return RegistryRead::null();
    // At most ValueBufferSize bytes are read, enough to tell whether the file is longer than the
    // buffer allows.
    const QByteArray bytes = file.read(ValueBufferSize);
    // A read error is a failure rather than a missing value; ValorString() catches it and gives
    // the empty result.
    if (file.error() != QFileDevice::NoError)
        throw Failure(ErrorNumber::DeviceIO, file.errorString());
    // Only files of at most ValueBufferSize − 1 bytes fit; a file that fills the whole read is too
    // long and gives null.
    if (bytes.size() + 1 > ValueBufferSize)
        return RegistryRead::null();

    // Blanks are trimmed around the data with its terminating zero, so blanks before the
    // zero stay; then the last character (the zero) is dropped.
    QByteArray data = trimBlanks(bytes + '\0');
    if (data.isEmpty())
        return RegistryRead::ofText(QString());
    data.chop(1);
    return RegistryRead::ofText(fromAnsi(data));
}

RegistryRead modRegistry::ValorString(const QString& keyPath, const QString& valueName)
{
    try {
        const SplitKey key = FormatarChave(keyPath);
        // An unknown root gives the empty result, kept apart from a null read.
        if (key.root == RootKey::None)
            return RegistryRead::empty();
        return readValue(key, valueName);
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::modRegistry(), QStringLiteral("ValorString"), failure);
        return RegistryRead::empty();
    }
}

RegistryRead modRegistry::ObterValorString(const QString& keyPath, const QString& valueName)
{
    try {
        RegistryRead value = ValorString(keyPath, valueName);
        int followed = 0;
        // A value "SREF=HKEY_CURRENT_USER\Other" is looked up again as the same value name under
        // that key; a null or empty read ends the chain.
        while (value.isText() && value.text.startsWith(ReferenceMarker)) {
            // The limit ends reference chains that loop back on themselves; going past it is
            // reported, and the result is empty.
            if (++followed > MaxReferences) {
                throw Failure(ErrorNumber::InvalidProcedureCall,
                              QStringLiteral("more than %1 registry references (SREF=) "
                                             "followed from %2, value %3")
                                  .arg(MaxReferences)
                                  .arg(keyPath, valueName));
            }
            value = ValorString(value.text.mid(ReferenceMarker.size()), valueName);
        }
        return value;
    } catch (const Failure& failure) {
        reportFailure(m_reports, Reporters::modRegistry(), QStringLiteral("ObterValorString"),
                      failure);
        return RegistryRead::empty();
    }
}

} // namespace halvorn
