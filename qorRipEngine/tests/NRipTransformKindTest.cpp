// NRipTransformKindTest.cpp (qorRipEngine tests)

#include "NRipTransformKind.h"

#include "NDuvEVEAssignTransform.h"
#include "NDuvEVEConvertTransform.h"
#include "NRipBlurTransform.h"
#include "NRipCropTransform.h"
#include "NRipGammaTransform.h"
#include "NRipInvertTransform.h"
#include "NRipMapLutTransform.h"
#include "NRipSharpenTransform.h"
#include "NRipTexturizeTransform.h"
#include "NRipVantelCMMTransform.h"
#include "TransformKindsTestSupport.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipVariables.h"
#include "NString.h"

#include <functional>
#include <memory>

namespace
{

// The unrefactored link of a kind: the bare -1 leaves it, or it gives 1.
enum Unrefactored
{
    kThrows,
    // Link returns 1 without an image and without a report.
    kEmpty,
    kReportsInvalidParams
};

// One row holds what the tests below expect of a transform kind, so a kind added to the table is
// covered by each loop over it.
struct KindRow
{
    const char* element;
    const NRuntimeClass* cls;
    std::function<NException*()> exception;
    const char* exceptionName;
    Unrefactored unrefactored;
};

// Builds a factory for the exception class E with that class's own code. Each call makes a new
// object, which the caller has to delete.
template <class E>
std::function<NException*()> made()
{
    return [] { return new E("x", E::eCode); };
}

// Invert has no row here; the tests on names and on creation check it separately, and the test of
// unrefactored links does not cover it.
const std::vector<KindRow>& kinds()
{
    static const std::vector<KindRow> rows = {
        {"AssignProfile", NDuvEVEAssignTransform::GetThisClass(),
         made<NDuvEVEAssignTransformException>(), "CMM assign transformation error", kThrows},
        {"ConvertProfile", NDuvEVEConvertTransform::GetThisClass(),
         made<NDuvEVEConvertTransformException>(), "CMM convert transformation error",
         kReportsInvalidParams},
        {"MapLut", NRipMapLutTransform::GetThisClass(), made<NRipMapLutTransformException>(),
         "Maplut transformation error", kThrows},
        {"Gamma", NRipGammaTransform::GetThisClass(), made<NRipGammaTransformException>(),
         "Gamma transformation error", kEmpty},
        {"VantelCMM", NRipVantelCMMTransform::GetThisClass(),
         made<NRipVantelCMMTransformException>(), "VantelCMM transformation error", kThrows},
        {"Sharpen", NRipSharpenTransform::GetThisClass(), made<NRipSharpenTransformException>(),
         "Sharpen transformation error", kThrows},
        {"Texturize", NRipTexturizeTransform::GetThisClass(),
         made<NRipTexturizeTransformException>(), "Texturize transformation error", kEmpty},
        {"Blur", NRipBlurTransform::GetThisClass(), made<NRipBlurTransformException>(),
         "Blur transformation error", kThrows},
        {"Crop", NRipCropTransform::GetThisClass(), made<NRipCropTransformException>(),
         "Crop transformation error", kEmpty},
    };
    return rows;
}

// A variables set that replaces "${w}" by its value.
class WidthVariable : public NRipVariables
{
public:
    explicit WidthVariable(std::string value)
        : NRipVariables("Variables", nullptr), value(std::move(value))
    {
    }
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        // Replaces the four characters of "${w}" until none is left. The value must not contain
        // "${w}" itself, or the loop would not end.
        for (size_t p; (p = text->find("${w}")) != std::string::npos;)
            text->replace(p, 4, value);
        return 0;
    }

    std::string value;
};

} // namespace

class NRipTransformKindTest : public TransformTest
{
};

TEST_F(NRipTransformKindTest, WordTests)
{
    struct Case { const char* word; bool isTrue; bool isFalse; };
    // IsFalse is not the opposite of IsTrue: a word outside both lists, such as "enable", the
    // empty string or "yes " with its trailing space, is neither. Letter case does not matter.
    const Case cases[] = {
        {"yes", true, false},     {"TRUE", true, false},  {"On", true, false},
        {"enabled", true, false}, {"1", true, false},     {"y", true, false},
        {"no", false, true},      {"False", false, true}, {"OFF", false, true},
        {"disabled", false, true}, {"0", false, true},    {"n", false, true},
        {"enable", false, false}, {"", false, false},     {"yes ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // One test takes an NString and the other a std::string, so both argument types are
        // exercised.
        EXPECT_EQ(NRipTransformKind::IsTrue(NString(c.word)), c.isTrue);
        EXPECT_EQ(NRipTransformKind::IsFalse(std::string(c.word)), c.isFalse);
    }
}

TEST_F(NRipTransformKindTest, LinkGuardReportsEngineAndVipsErrorsAndSortsTheRest)
{
    // An engine exception and a libvips error are each caught and reported by the guard, so
    // nothing leaves these calls.
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [] {
        throw NRipCropTransformException("Top is out of range", 1500);
    });
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers,
                                 [] { throw vips::VError("VIPS error: broken"); });
    // A thrown int belongs to neither group. This mode swallows it without a report, while
    // kRethrowOthers lets it out. That is why four guarded calls end in two reports.
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [] { throw -1; });
    EXPECT_THROW(NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [] { throw -1; }),
                 int);
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0], "Crop transformation error: Top is out of range");
    EXPECT_EQ(handler.reports[1], std::string(QorVipsException(120).name()) + ": VIPS error: broken");
    handler.reports.clear();
}

TEST_F(NRipTransformKindTest, RecordsNamesAndExceptions)
{
    for (const KindRow& k : kinds()) {
        SCOPED_TRACE(k.element);
        // Each kind has to derive directly from NRipTransform in the runtime class records, not
        // through another kind.
        EXPECT_EQ(k.cls->baseClassGetter(), NRipTransform::GetThisClass());
        // CreateObject hands over a new object, so the smart pointer takes it at once and a
        // failing assertion cannot leak it.
        std::unique_ptr<NBaseObject> made(k.cls->CreateObject());
        auto* t = dynamic_cast<NRipTransform*>(made.get());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->GetRuntimeClass(), k.cls);
        EXPECT_EQ(t->MainKey(), k.element);
        std::unique_ptr<NException> e(k.exception());
        EXPECT_STREQ(e->name(), k.exceptionName);
        EXPECT_EQ(e->code(), 1500);
        // The exception's class name is tied to the transform's: it must be the name in the class
        // record with "Exception" added.
        EXPECT_EQ(std::string(e->className()), std::string(k.cls->name) + "Exception");
        // The copy is made through the base pointer. If clone built a plain NException, the name
        // of the kind would be lost.
        std::unique_ptr<NException> copy(e->clone());
        EXPECT_STREQ(copy->name(), k.exceptionName);
    }
    const NRuntimeClass* invert = NRipInvertTransform::GetThisClass();
    std::unique_ptr<NBaseObject> made(invert->CreateObject());
    EXPECT_EQ(static_cast<NRipTransform*>(made.get())->MainKey(), "Invert");
    EXPECT_STREQ(NRipInvertTransformException(1500).name(), "Invert transformation error");
}

TEST_F(NRipTransformKindTest, ManagerCreatesEveryKindByItsElementNames)
{
    // Two spellings lead to the same class: the plural "ConvertProfiles" and the all lower-case
    // singular.
    const std::pair<const char*, const NRuntimeClass*> names[] = {
        {"ConvertProfiles", NDuvEVEConvertTransform::GetThisClass()},
        {"convertprofile", NDuvEVEConvertTransform::GetThisClass()},
        {"Invert", NRipInvertTransform::GetThisClass()},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.first);
        // The lookup takes two steps, from element name to index and from index to class, so this
        // also checks that both use the same order of kinds.
        EXPECT_EQ(NRipTransformManager::KindClass(NRipTransformManager::KindIndex(n.first)),
                  n.second);
    }
    for (const KindRow& k : kinds())
        EXPECT_EQ(NRipTransformManager::KindClass(NRipTransformManager::KindIndex(k.element)),
                  k.cls)
            << k.element;
}

TEST_F(NRipTransformKindTest, UnrefactoredLinkFollowsEachKindsRule)
{
    const QorVImage in = rampImage(4, 3);
    for (const KindRow& k : kinds()) {
        SCOPED_TRACE(k.element);
        std::unique_ptr<NBaseObject> made(k.cls->CreateObject());
        auto* t = static_cast<NRipTransform*>(made.get());
        NRipTransformManager manager;
        // The manager has no object above it, and the transform has been neither loaded nor
        // refactored.
        t->SetParent(&manager);
        QorVImage out;
        if (k.unrefactored == kThrows) {
            // The bare -1 leaves Link as an int, so code that catches only NException or
            // std::exception would not stop it.
            EXPECT_THROW(t->Link(in, out), int);
        }
        else {
            EXPECT_EQ(t->Link(in, out), 1);
            EXPECT_FALSE(out.isValid());
        }
        // ConvertProfile is the one row with this rule. Its report is checked and removed here, so
        // the check below can demand an empty list for every kind.
        if (k.unrefactored == kReportsInvalidParams) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], "CMM convert transformation error: Invalid params");
            handler.reports.clear();
        }
        EXPECT_TRUE(handler.reports.empty());
        handler.reports.clear();
    }
}

TEST_F(NRipTransformKindTest, VariableIsNotValidatedAtLoadAndReplacedAtRefactor)
{
    KindScene scene;
    scene.start();
    NRipBasePtrArray scope;
    // The variable set is passed to add as the scope in which "${w}" is looked up while the
    // transform is refactored.
    scope.push_back(new NRipBaseSharedPtr(new WidthVariable("50%")));
    // "${w}" is not a valid width, so this load succeeds only because the value is not checked
    // until it has been replaced.
    auto crop = scene.add<NRipCropTransform>(
        "<Crop left=\"0\" top=\"0\" width=\"${w}\" height=\"100%\"/>", &scope);
    ASSERT_TRUE(crop);
    ASSERT_EQ(scene.refactored, 0);
    QorVImage out;
    ASSERT_EQ(crop->Link(rampImage(10, 4), out), 0);
    // The replaced value is what Link uses: 50% of 10 columns is 5.
    EXPECT_EQ(out.Xsize(), 5);
    NString width;
    crop->AttributeForKey("width", width, 1);
    EXPECT_EQ(width.Data(4), "50%");
    // The replacement goes into the working copy only; the attributes as loaded still hold "${w}".
    crop->AttributeForKey("width", width, 0);
    EXPECT_EQ(width.Data(4), "${w}");
}

TEST_F(NRipTransformKindTest, AssignmentToItselfChangesNothing)
{
    std::unique_ptr<NRipGammaTransform> gamma(
        loadedTransform<NRipGammaTransform>("<Gamma exponent=\"2.0\"/>"));
    ASSERT_TRUE(gamma);
    *gamma = *gamma;
    // An assignment that cleared its target before copying would have lost the exponent, as source
    // and target are the same object.
    NString exponent;
    EXPECT_TRUE(gamma->AttributeForKey("exponent", exponent, 1));
    EXPECT_EQ(exponent.Data(4), "2.0");
}
