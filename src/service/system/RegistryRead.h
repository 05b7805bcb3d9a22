#pragma once
#include <QString>

namespace halvorn {

// What a registry read gives: a text; null (the key cannot be opened or the value cannot be
// read: missing, refused, or too long); or empty (the key path gave no root: an unknown root
// name, an ill-formed path, or a failure inside the registry module). Callers tell null
// apart from the other two; the empty text and the empty result are different outcomes.
struct RegistryRead
{
    enum class Outcome { Text, Null, Empty };

    Outcome outcome = Outcome::Empty;
    QString text; // only for Outcome::Text

    static RegistryRead ofText(QString t) { return {Outcome::Text, std::move(t)}; }
    static RegistryRead null() { return {Outcome::Null, {}}; }
    static RegistryRead empty() { return {Outcome::Empty, {}}; }

    bool isNull() const { return outcome == Outcome::Null; }
    bool isText() const { return outcome == Outcome::Text; }
    bool operator==(const RegistryRead&) const = default;
};

} // namespace halvorn
