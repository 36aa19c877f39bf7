// Preferences.cpp (qormatch_app)

#include "Preferences.h"

#include "Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

// A menu entry pairs the shown title with the integer that is stored, so that the stored number
// does not depend on the entry's position.
struct Item
{
    const char* title;
    int value;
};

// The stored values skip 3, so a position cannot stand in for a value: "CIE 2000" sits at index 3
// but is stored as 4.
const Item kDeltaETypes[] = {{"CIE 1976", 0}, {"CMC 1:1", 1}, {"CIE 1994", 2}, {"CIE 2000", 4}};
const Item kIntents[] = {{"Perceptual", 0}, {"Saturation", 1}, {"Relative Colorimetric", 2},
                         {"Absolute Colorimetric", 3}};

// N is deduced from the table, so the loop covers a longer table without a separate count. The
// value goes into the item data, which selectData searches and _store reads back. The parent owns
// the new box.
template <size_t N>
QComboBox* combo(QWidget* parent, const char* name, const Item (&items)[N])
{
    auto* made = new QComboBox(parent);
    made->setObjectName(name);
    for (const Item& item : items)
        made->addItem(QString::fromUtf8(item.title), item.value);
    return made;
}

// The spin box clamps and rounds what it is given: a stored 150 shows as 100.00.
QDoubleSpinBox* threshold(QWidget* parent, const char* name)
{
    auto* made = new QDoubleSpinBox(parent);
    made->setObjectName(name);
    made->setRange(0.0, 100.0);
    made->setDecimals(2);
    made->setSingleStep(0.1);
    return made;
}

// Selects the entry with the value, or adds it so that an unlisted stored value shows as it is.
void selectData(QComboBox& box, const QVariant& value)
{
    // The search compares the item data, not the title, so the caller must pass the type the box
    // was filled with: int for the Item tables, QString for bits and engines.
    int index = box.findData(value);
    if (index < 0) {
        // A stored formula number 3, for example, is appended as an entry "3" at index 4 and
        // selected there.
        box.addItem(value.toString(), value);
        index = box.count() - 1;
    }
    box.setCurrentIndex(index);
}

} // namespace

// The widgets are created first, then filled by reload, and connected last, so the first filling
// stores nothing. Each widget is a child of this window, which deletes it.
Preferences::Preferences(std::function<void(const std::string&)> changed, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mChanged(std::move(changed))
{
    setWindowTitle("Preferences");
    setObjectName("Preferences");
    mDeltaEType = combo(this, "deltaEType", kDeltaETypes);
    mMinimum = threshold(this, "minimumDeltaE");
    mMaximum = threshold(this, "maximumDeltaE");
    mDontImprove = new QCheckBox("Don't improve colours under the minimum", this);
    mDontImprove->setObjectName("dontImproveMinimum");
    mBits = new QComboBox(this);
    mBits->setObjectName("bitsPerComponent");
    for (const char* bits : {"8", "16"})
        mBits->addItem(bits, QString(bits));
    mRenderMethod = combo(this, "qorCMM_Render_Method", kIntents);
    mEngine = new QComboBox(this);
    mEngine->setObjectName("CMM_Engine");
    for (const char* engine : {"lcms", "adobe", "native"})
        mEngine->addItem(engine, QString(engine));
    mFeed = new QLineEdit(this);
    mFeed->setObjectName("UpdateFeedURL");
    mBetaFeed = new QLineEdit(this);
    mBetaFeed->setObjectName("Beta_UpdateFeedURL");

    auto* form = new QFormLayout(this);
    form->addRow("Delta E formula", mDeltaEType);
    form->addRow("Minimum Delta E", mMinimum);
    form->addRow("Maximum Delta E", mMaximum);
    form->addRow("", mDontImprove);
    form->addRow("Bits per component", mBits);
    form->addRow("Rendering intent", mRenderMethod);
    form->addRow("Colour engine", mEngine);
    form->addRow("Update feed", mFeed);
    form->addRow("Beta update feed", mBetaFeed);
    reload();

    // The slot takes no arguments, so it fits signals with and without a value; Qt drops the extra
    // ones. It keeps the bare key pointer, so pass only string literals.
    auto store = [this](const char* key) { return [this, key] { _store(key); }; };
    connect(mDeltaEType, qOverload<int>(&QComboBox::activated), this, store("deltaEType"));
    connect(mMinimum, &QDoubleSpinBox::editingFinished, this, store("minimumDeltaE"));
    connect(mMaximum, &QDoubleSpinBox::editingFinished, this, store("maximumDeltaE"));
    // Unlike activated and editingFinished, toggled also fires when code changes the box, as
    // reload does. The mLoading flag keeps that from being stored.
    connect(mDontImprove, &QCheckBox::toggled, this, store("dontImproveMinimum"));
    connect(mBits, qOverload<int>(&QComboBox::activated), this, store("bitsPerComponent"));
    connect(mRenderMethod, qOverload<int>(&QComboBox::activated), this,
            store("qorCMM_Render_Method"));
    connect(mEngine, qOverload<int>(&QComboBox::activated), this, store("CMM_Engine"));
    connect(mFeed, &QLineEdit::editingFinished, this, store("UpdateFeedURL"));
    connect(mBetaFeed, &QLineEdit::editingFinished, this, store("Beta_UpdateFeedURL"));
}

void Preferences::reload()
{
    mLoading = true;
    const Defaults& defaults = Defaults::standard();
    selectData(*mDeltaEType, int(defaults.integerForKey("deltaEType")));
    mMinimum->setValue(defaults.doubleForKey("minimumDeltaE"));
    mMaximum->setValue(defaults.doubleForKey("maximumDeltaE"));
    mDontImprove->setChecked(defaults.boolForKey("dontImproveMinimum"));
    selectData(*mBits, QString::fromStdString(defaults.stringForKey("bitsPerComponent")));
    selectData(*mRenderMethod, int(defaults.integerForKey("qorCMM_Render_Method")));
    selectData(*mEngine, QString::fromStdString(defaults.stringForKey("CMM_Engine")));
    mFeed->setText(QString::fromStdString(defaults.stringForKey("UpdateFeedURL")));
    mBetaFeed->setText(QString::fromStdString(defaults.stringForKey("Beta_UpdateFeedURL")));
    mLoading = false;
}

// The key selects both the widget to read and the type of the stored value. The last branch takes
// any key not named above it, so a new setting needs its own branch before it.
void Preferences::_store(const std::string& key)
{
    if (mLoading)
        return;
    Defaults& defaults = Defaults::standard();
    DefaultValue value;
    if (key == "deltaEType")
        value = int64_t(mDeltaEType->currentData().toInt());
    else if (key == "minimumDeltaE")
        value = mMinimum->value();
    else if (key == "maximumDeltaE")
        value = mMaximum->value();
    else if (key == "dontImproveMinimum")
        value = mDontImprove->isChecked();
    else if (key == "bitsPerComponent")
        value = mBits->currentData().toString().toStdString();
    else if (key == "qorCMM_Render_Method")
        value = int64_t(mRenderMethod->currentData().toInt());
    else if (key == "CMM_Engine")
        value = mEngine->currentData().toString().toStdString();
    else if (key == "UpdateFeedURL")
        value = mFeed->text().trimmed().toStdString();
    else
        value = mBetaFeed->text().trimmed().toStdString();
    // editingFinished also fires when a field is left unchanged. Comparing first spares a write
    // and a needless run of the callback.
    if (defaults.object(key) == std::optional<DefaultValue>(value))
        return;
    // The value is stored before the callback runs, so a callback that reads the defaults finds
    // the new one.
    defaults.setObject(key, value);
    defaults.synchronize();
    if (mChanged)
        mChanged(key);
}
