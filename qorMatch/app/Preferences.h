// Preferences.h (qormatch_app)
// The preferences window: the application's registered user defaults (difference formula and
// thresholds, chart bits, rendering intent, colour engine, update feeds), each written to the
// settings as soon as it changes.

#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;

class Preferences : public QWidget
{
public:
    // changed runs after every stored change with the key (documents recompute their
    // statistics after a difference setting changes).
    explicit Preferences(std::function<void(const std::string& key)> changed,
                         QWidget* parent = nullptr);

    // Shows the stored values again.
    void reload();

    QComboBox& deltaEType() { return *mDeltaEType; }
    QDoubleSpinBox& minimumDeltaE() { return *mMinimum; }
    QDoubleSpinBox& maximumDeltaE() { return *mMaximum; }
    QCheckBox& dontImproveMinimum() { return *mDontImprove; }
    QComboBox& bitsPerComponent() { return *mBits; }
    QComboBox& renderMethod() { return *mRenderMethod; }
    QComboBox& engine() { return *mEngine; }
    QLineEdit& updateFeedURL() { return *mFeed; }
    QLineEdit& betaUpdateFeedURL() { return *mBetaFeed; }

private:
    void _store(const std::string& key);

    std::function<void(const std::string&)> mChanged;
    QComboBox* mDeltaEType;
    QDoubleSpinBox* mMinimum;
    QDoubleSpinBox* mMaximum;
    QCheckBox* mDontImprove;
    QComboBox* mBits;
    QComboBox* mRenderMethod;
    QComboBox* mEngine;
    QLineEdit* mFeed;
    QLineEdit* mBetaFeed;
    bool mLoading = false;
};
