// QtDefaults.cpp (qormatch_app)

#include "QtDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Keeps the user defaults in an INI file, whose path is fixed at construction. The constructor
// copies each stored key into mPersistent as text, and synchronize() writes the whole map back
// through toVariant(), which keeps the type of values set since.
QString standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + "/qorMatch/qorMatch.conf";
}

QVariant toVariant(const DefaultValue& value)
{
    if (const bool* flag = std::get_if<bool>(&value))
        return QVariant(*flag);
    if (const int64_t* number = std::get_if<int64_t>(&value))
        return QVariant(qlonglong(*number));
    if (const double* number = std::get_if<double>(&value))
        return QVariant(*number);
    return QVariant(QString::fromStdString(std::get<std::string>(value)));
}

} // namespace

QtDefaults::QtDefaults(const QString& path)
    : mPath(path.isEmpty() ? standardPath() : path)
{
    QSettings settings(mPath, QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        mPersistent[key.toStdString()] = settings.value(key).toString().toStdString();
}

bool QtDefaults::synchronize()
{
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    QSettings settings(mPath, QSettings::IniFormat);
    // Clearing first makes keys that have left mPersistent disappear from the file as well.
    settings.clear();
    for (const auto& entry : mPersistent)
        settings.setValue(QString::fromStdString(entry.first), toVariant(entry.second));
    // Without this the write could wait until the destructor, and status() would answer before its
    // outcome is known.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
