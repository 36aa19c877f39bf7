// QtDefaults.h (qormatch_app)
// The user defaults kept in the settings file $XDG_CONFIG_HOME/qorMatch/qorMatch.conf (INI).
// Values come back from the file as texts; the model reads numbers from them.

#pragma once

#include "Defaults.h"

#include <QString>

class QtDefaults : public Defaults
{
public:
    // Reads the file; an empty path means the standard location.
    explicit QtDefaults(const QString& path = QString());
    bool synchronize() override;
    const QString& path() const { return mPath; }

private:
    QString mPath;
};
