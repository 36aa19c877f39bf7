// NRipTransformableTest.cpp (qorRipEngine tests)

#include "NRipTransformable.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipFlipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariables.h"
#include "TransformTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// A variables set that notes each text it is offered and replaces "${name}" by its value.
class ReplacingVariables : public NRipVariables
{
public:
    ReplacingVariables(std::vector<std::string>* log, std::string name, std::string value)
        : NRipVariables("Variables", nullptr), log(log), name(std::move(name)),
          value(std::move(value))
    {
    }
    // Notes the text itself and not the flags, as these tests ask which values are offered.
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        log->push_back(*text);
        const std::string reference = "${" + name + "}";
        // The value must not contain its own reference, since each round searches from the front.
        for (size_t p; (p = text->find(reference)) != std::string::npos;)
            text->replace(p, reference.size(), value);
        return 0;
    }

    std::vector<std::string>* log;
    std::string name, value;
};

// A flip transform with data (refactors) or without any container (its refactor fails).
NRipFlipTransform* flip(bool withData)
{
    auto* t = new NRipFlipTransform;
    if (withData) {
        std::unique_ptr<NXML> xml(makeXML("<Flip direction=\"horizontal\"/>"));
        // EXPECT and not ASSERT: the fatal form returns without a value and can't be used in a
        // function that returns one.
        EXPECT_EQ(t->SetData(xml.get()), 0);
    }
    else {
        // Removes the loaded data, so a later refactor has nothing to make a working copy from.
        t->_deleteById(0);
    }
    return t;
}

// An element loaded from `text`.
std::unique_ptr<NRipTransformable> element(const std::string& text)
{
    auto made = std::make_unique<NRipTransformable>("Object", nullptr);
    std::unique_ptr<NXML> xml(makeXML(text));
    EXPECT_EQ(made->SetData(xml.get()), 0);
    return made;
}

std::vector<double> coefficients(const QorVTransform& m)
{
    // The first two rows of the 3x3 matrix.
    std::vector<double> out;
    // Reads row by row, so the shift is at 2 and 5 and the diagonal at 0 and 4.
    for (int i = 0; i < 6; ++i)
        out.push_back(m[i]);
    return out;
}

class NRipTransformableTest : public TransformTest
{
};

} // namespace

TEST_F(NRipTransformableTest, NewElementAndManagers)
{
    NRipTransformable e;
    EXPECT_TRUE(e.GetLocalMatrix().qorIsIdentity());
    EXPECT_TRUE(e.GetOriginalLocalMatrix().qorIsIdentity());
    EXPECT_TRUE(e.GetGlobalMatrix().qorIsIdentity());
    EXPECT_EQ(e.GetTransformationManager(), nullptr);
    // The numbers next to 0 and 1 are asked for as well: they answer null like a manager that
    // hasn't been made.
    for (int which : {-1, 0, 1, 2})
        EXPECT_EQ(e.GetTransformationManager(which), nullptr) << which;
    EXPECT_EQ(e.GetRuntimeClass()->name, "NRipTransformable");

    // Without manager 0 there is no manager 1.
    e.ResetTransformationManager(1);
    EXPECT_EQ(e.GetTransformationManager(1), nullptr);

    e.ResetTransformationManager(0);
    NRipTransformManager* m0 = e.GetTransformationManager(0);
    ASSERT_NE(m0, nullptr);
    EXPECT_EQ(m0->GetParent(), &e);
    m0->AddTransform(flip(true), -1);
    m0->AddPreTransform(flip(true), -1);
    // Without a number the call gives manager 0 as long as there is no manager 1, and manager 1
    // from then on, as the same check further down shows.
    EXPECT_EQ(e.GetTransformationManager(), m0);

    // Manager 1 is made from manager 0, which is why 0 was filled first.
    e.ResetTransformationManager(1);
    NRipTransformManager* m1 = e.GetTransformationManager(1);
    ASSERT_NE(m1, nullptr);
    EXPECT_NE(m1, m0);
    EXPECT_EQ(m1->GetParent(), &e);
    EXPECT_EQ(m1->GetTransformationsPtr()->size(), 1u);
    EXPECT_EQ(m1->GetPreTransformationsPtr()->size(), 1u);
    // The transforms are copied, so changing one in manager 1 leaves manager 0 as it was.
    EXPECT_NE(m1->GetTransformationsPtr()->front(), m0->GetTransformationsPtr()->front());
    EXPECT_EQ(e.GetTransformationManager(), m1);

    // Any other value changes nothing; a new manager 0 is empty.
    e.ResetTransformationManager(7);
    EXPECT_EQ(e.GetTransformationManager(1), m1);
    e.ResetTransformationManager(0);
    // Manager 0 is fetched again, since the reset has put a new one in its place and m0 no longer
    // stands for it.
    EXPECT_TRUE(e.GetTransformationManager(0)->GetTransformationsPtr()->empty());
}

TEST_F(NRipTransformableTest, CopyTakesManagersAndMatrices)
{
    auto source = element("<Object Id=\"1\"/>");
    source->ResetTransformationManager(0);
    source->GetTransformationManager(0)->AddPostTransform(flip(true), -1);
    // The constructor takes the matrix by columns, with the shift last, while coefficients() reads
    // it by rows: 2, 0, 0, 3, 10, 20 comes back as 2, 0, 10, 0, 3, 20. The three matrices differ,
    // so a mix-up between them would show.
    source->SetLocalMatrix(QorVTransform(2, 0, 0, 3, 10, 20));
    source->SetOriginalLocalMatrix(QorVTransform(1, 0, 0, 1, 5, 6));
    source->SetGlobalMatrix(QorVTransform(0.5, 0, 0, 0.5, 0, 0));

    NRipTransformable copy("Object", *source, nullptr);
    EXPECT_EQ(coefficients(copy.GetLocalMatrix()), (std::vector<double>{2, 0, 10, 0, 3, 20}));
    EXPECT_EQ(coefficients(copy.GetOriginalLocalMatrix()),
              (std::vector<double>{1, 0, 5, 0, 1, 6}));
    EXPECT_EQ(coefficients(copy.GetGlobalMatrix()),
              (std::vector<double>{0.5, 0, 0, 0, 0.5, 0}));
    ASSERT_NE(copy.GetTransformationManager(0), nullptr);
    // The copy has a manager of its own with itself as parent. Its transforms would otherwise look
    // up the source element.
    EXPECT_NE(copy.GetTransformationManager(0), source->GetTransformationManager(0));
    EXPECT_EQ(copy.GetTransformationManager(0)->GetParent(), &copy);
    EXPECT_EQ(copy.GetTransformationManager(0)->GetPostTransformationsPtr()->size(), 1u);
    EXPECT_EQ(copy.GetTransformationManager(1), nullptr);
    NString id;
    EXPECT_TRUE(copy.AttributeForKey("Id", id, 0));
    EXPECT_EQ(id.Data(4), "1");

    // Clone over an element with a manager 1 and no source manager 1 drops it.
    NRipTransformable other("Object", nullptr);
    other.ResetTransformationManager(0);
    other.ResetTransformationManager(1);
    other.Clone(*source);
    EXPECT_EQ(other.GetTransformationManager(1), nullptr);
    EXPECT_EQ(coefficients(other.GetLocalMatrix()), (std::vector<double>{2, 0, 10, 0, 3, 20}));
}

TEST_F(NRipTransformableTest, RefactorReplacesVariablesValueByValue)
{
    std::vector<std::string> log;
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseSharedPtr(new ReplacingVariables(&log, "name", "a\"<b>&c")));
    // An empty entry between the two sets checks that the walk goes on to the second one.
    scope.push_back(new NRipBaseDirectPtr(nullptr));
    scope.push_back(new NRipBaseSharedPtr(new ReplacingVariables(&log, "other", "2")));

    auto e = element("<Object Id=\"${name}\" Level=\"${other}\" Plain=\"x\"/>");
    ASSERT_EQ(e->Refactor(0, &scope), 0);
    NString value;
    ASSERT_TRUE(e->AttributeForKey("Id", value, 1));
    EXPECT_EQ(value.Data(4), "a\"<b>&c");
    ASSERT_TRUE(e->AttributeForKey("Level", value, 1));
    EXPECT_EQ(value.Data(4), "2");
    // The loaded state keeps its references; both sets saw the values holding references only.
    ASSERT_TRUE(e->AttributeForKey("Id", value, 0));
    EXPECT_EQ(value.Data(4), "${name}");
    // Two values with references, Id and Level, offered to two sets make 4. With Plain it would
    // have been 6.
    EXPECT_EQ(log.size(), 4u);

    // Already refactored: nothing is offered again.
    log.clear();
    EXPECT_EQ(e->Refactor(0, &scope), 0);
    EXPECT_TRUE(log.empty());

    // A copy without references is not offered at all.
    auto plain = element("<Object Id=\"7\"/>");
    ASSERT_EQ(plain->Refactor(0, &scope), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(NRipTransformableTest, RefactorWithoutWorkingCopyOrManager)
{
    NRipBasePtrArray scope;
    auto e = element("<Object Id=\"1\"/>");
    // Called directly, without Refactor, which makes the working copy first. With a scope there
    // are values to replace but no copy to replace them in, hence -1.
    EXPECT_EQ(e->_refactor(0, &scope), -1);
    // Without a scope only the transform lists are refactored, and there are none.
    EXPECT_EQ(e->_refactor(0, nullptr), 0);
    EXPECT_EQ(e->GetTransformationManager(1), nullptr);
}

TEST_F(NRipTransformableTest, RefactorOfTransformListsAndItsFailures)
{
    struct Case
    {
        // The numbers follow the order in which the lists are refactored, which the check at the
        // end of the loop relies on.
        int failingList;  // 0 main, 1 pre, 2 post, -1 none
        const char* report;
    };
    const Case cases[] = {
        {-1, nullptr},
        {0, "Runtime exception: Can't refactor transformations"},
        {1, "Runtime exception: Can't refactor pre transformations"},
        {2, "Runtime exception: Can't refactor post transformations"},
    };
    for (const Case& c : cases) {
        auto e = element("<Object Id=\"1\"/>");
        e->ResetTransformationManager(0);
        NRipTransformManager* m0 = e->GetTransformationManager(0);
        for (int i = 0; i < 3; ++i) {
            // Only the third flip of the chosen list is made without data, so two of that list
            // succeed before the failure.
            m0->AddTransform(flip(!(c.failingList == 0 && i == 2)), -1);
            m0->AddPreTransform(flip(!(c.failingList == 1 && i == 2)), -1);
            m0->AddPostTransform(flip(!(c.failingList == 2 && i == 2)), -1);
        }
        EXPECT_EQ(e->Refactor(0, nullptr), c.report ? -1 : 0) << c.failingList;
        // Refactoring works on manager 1, a copy of manager 0, and that manager exists even if a
        // list failed.
        NRipTransformManager* m1 = e->GetTransformationManager(1);
        ASSERT_NE(m1, nullptr);
        // The lists before the failing one, and the failing list's first two, were refactored.
        NRipTransformManager::List* lists[] = {m1->GetTransformationsPtr(),
                                               m1->GetPreTransformationsPtr(),
                                               m1->GetPostTransformationsPtr()};
        for (int l = 0; l < 3; ++l)
            for (int i = 0; i < 3; ++i) {
                // With failingList 1, for example, all of the main list is refactored, items 0 and
                // 1 of the pre list, and none of the post list, as the run stops at the first
                // failure.
                const bool refactored = c.failingList < 0 || l < c.failingList ||
                                        (l == c.failingList && i < 2);
                // A transform has a container under number 1 only after it was refactored.
                EXPECT_EQ((*lists[l])[i]->_getById(1) != nullptr, refactored)
                    << c.failingList << " list " << l << " item " << i;
            }
        if (c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports.front(), c.report);
        }
        handler.reports.clear();
    }
}

TEST_F(NRipTransformableTest, ImageWithoutJobFails)
{
    NRipTransformable e("Object", nullptr);
    // The cast picks the overload that takes a matrix; a null matrix is not what fails here, the
    // lack of a job is.
    QorVImage made = e.CreateImage(static_cast<QorVTransform*>(nullptr));
    EXPECT_FALSE(made.isValid());
    EXPECT_EQ(e.GetImage(), nullptr);
    // Counted after both calls, as neither asking for a new image nor asking for the current one
    // passes in silence without a job.
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports.front(), "Invalid argument: Parent is not a job");
    handler.reports.clear();
    // Disposing is allowed though no image was ever made.
    e.DisposeImage();
    EXPECT_EQ(e.GetImage(), nullptr);
    handler.reports.clear();
    EXPECT_EQ(e.Validate(), 0);
}
