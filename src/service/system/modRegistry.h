#pragma once
#include "service/system/RegistryRead.h"

#include <QString>
#include <optional>

namespace halvorn {

class MessageBox;
class ReportService;

// The registry as the service reads it. The stand-in is a folder tree: the key path
// "HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn\Shared\Mendwell" is the folder
// <root>/HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell, and a string value is a file
// of that name holding the string's bytes (Windows-1252). A value text beginning with
// "SREF=" names another key path from which the same value is read instead.
class modRegistry
{
public:
    // The predefined roots, in the order key paths are matched against their names.
    enum class RootKey {
        None,
        ClassesRoot,
        CurrentUser,
        LocalMachine,
        Users,
        PerformanceData,
        CurrentConfig,
        DynData
    };

    struct SplitKey
    {
        RootKey root = RootKey::None;
        QString subKey;
    };

    // Values longer than this, with their terminating zero, cannot be read (bytes).
    static constexpr int ValueBufferSize = 3500;
    // References followed by ObterValorString before a chain counts as a cycle. A chain cut
    // here is a failure inside the module: it is reported and the result is empty.
    static constexpr int MaxReferences = 32;

    // `root` is the folder holding the root-name folders; `messageBox` shows the message for
    // an ill-formed path; `reports` receives the module's own failure reports.
    modRegistry(QString root, MessageBox& messageBox, ReportService& reports);

    // $HALVORN_REGISTRY_ROOT, else <sysconfdir>/halvorn/registry of the install prefix.
    static QString defaultRoot();

    SplitKey FormatarChave(const QString& keyPath);
    static RootKey ObterChaveRaiz(const QString& rootName);
    RegistryRead ValorString(const QString& keyPath, const QString& valueName);
    RegistryRead ObterValorString(const QString& keyPath, const QString& valueName);

    // The folder name of a root key in the stand-in tree (its registry name).
    static QString rootName(RootKey root);

private:
    RegistryRead readValue(const SplitKey& key, const QString& valueName);

    QString m_root;
    MessageBox& m_messageBox;
    ReportService& m_reports;
};

} // namespace halvorn
