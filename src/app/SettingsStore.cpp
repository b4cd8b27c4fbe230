/*
 * Wraps one QSettings store under fixed organisation and application names, with keys given as
 * Latin-1 text. Reads report a missing value as nullopt or an empty string, and readInteger also
 * accepts a number stored as text. flush() makes the store sync with its storage.
 */
#include "app/SettingsStore.h"

namespace vindelor::app {

SettingsStore::SettingsStore() : settings_(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication)) {}

std::optional<int> SettingsStore::readInteger(const char* name) const {
    const QVariant v = settings_.value(QString::fromLatin1(name));
    if (!v.isValid()) return std::nullopt;
    // A number, or text that is one (the Linux file keeps everything as text).
    bool ok = false;
    // Surrounding spaces are trimmed and only base 10 is accepted: " 42 " gives 42, while "0x10"
    // or "4x" give nullopt.
    const int n = v.toString().trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return n;
}

QString SettingsStore::readText(const char* name) const {
    const QVariant v = settings_.value(QString::fromLatin1(name));
    return v.isValid() ? v.toString() : QString();
}

void SettingsStore::writeInteger(const char* name, int value) { settings_.setValue(QString::fromLatin1(name), value); }

void SettingsStore::remove(const char* name) { settings_.remove(QString::fromLatin1(name)); }

void SettingsStore::writeText(const char* name, const QString& value) {
    settings_.setValue(QString::fromLatin1(name), value);
}

// sync writes pending changes and reloads values changed by other writers of the same store.
void SettingsStore::flush() { settings_.sync(); }

}  // namespace vindelor::app
