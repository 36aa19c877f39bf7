// qorMatchDocumentSimilarTest.cpp (qormatch_model tests)
// The search for the closest colour measured in the other open documents.

#include "InstrumentTestSupport.h"

#include "ColorMath.h"
#include "DocumentController.h"
#include "qorMatchDocument.h"

namespace {

DeltaColorRef record(const std::string& name, double L, double a, double b)
{
    DeltaColorRef color = DeltaColor::create();
    color->setName(name);
    color->setRefL(float(L / 100));
    color->setRefA(float((a + 128) / 255));
    color->setRefB(float((b + 128) / 255));
    color->setMeasuredL(float(L / 100));
    color->setMeasuredA(float((a + 128) / 255));
    color->setMeasuredB(float((b + 128) / 255));
    return color;
}

// A measurement whose measured colour is (L, a, b).
DeltaColorRef measurement(const std::string& name, double L, double a, double b)
{
    return record(name, L, a, b);
}

class qorMatchDocumentSimilarTest : public InstrumentTest
{
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        defaults.registerDefaults({{"deltaEType", int64_t(0)}, {"maximumDeltaE", 4.0},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"CMM_Engine", std::string("lcms")}});
    }

    DocumentController documents;
};

} // namespace

TEST_F(qorMatchDocumentSimilarTest, ClosestMeasuredColourWinsAndTiesKeepTheFirst)
{
    qorMatchDocument& own = documents.newDocument();
    qorMatchDocument& first = documents.newDocument();
    qorMatchDocument& second = documents.newDocument();
    DeltaColorRef target = record("Blue>Old", 40, 10, -30);
    own.setReferences({target});

    // A record with improvements stands only through them, never by its own reference.
    DeltaColorRef withImprovements = record("Exact ref", 40, 10, -30);
    withImprovements->addImprovement(measurement("Far 1", 60, 10, -30));
    withImprovements->addImprovement(measurement("Navy 3", 41, 10, -30));
    first.setReferences({withImprovements, record("Other", 70, 0, 0)});
    // Same distance as "Navy 3" in a later document: the first met wins.
    second.setReferences({record("Twin", 41, 10, -30)});

    const DeltaColorRef found = own.searchSimilarDeltaColor(*target, documents.documents());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), "Navy 3");
    // The copy carries the target's reference; the other document keeps its own.
    EXPECT_EQ(found->refL(), target->refL());
    EXPECT_EQ(found->refB(), target->refB());
    const DeltaColorRef original = (*withImprovements->improvements())[1];
    EXPECT_NE(original.get(), found.get());
    EXPECT_NEAR(original->refLAsFloat(), 41, 1e-4);
    EXPECT_TRUE(logger.contains("Blue>Old best color is Navy 3"));

    // The command names the target after what it found and adds it as an improvement.
    alerts.answers.push_back(1);        // "Search"
    own.searchSimilarColor(documents.documents());
    EXPECT_EQ(alerts.shown.back().title, "Search Best Measurements");
    EXPECT_EQ(alerts.shown.back().buttons, (std::vector<std::string>{"No", "Search"}));
    EXPECT_EQ(target->name(), "Blue>Navy 3");
    ASSERT_TRUE(target->improvements());
    EXPECT_EQ(target->improvements()->size(), 1u);
    EXPECT_EQ(withImprovements->improvements()->size(), 2u);
    // This command fixes the printed colours: the first improvement prints the reference.
    EXPECT_NEAR(double((*target->improvements())[0]->printedL().value_or(-1)),
                double(*target->refL()), 1e-6);
}

TEST_F(qorMatchDocumentSimilarTest, NothingFoundChangesNothing)
{
    qorMatchDocument& own = documents.newDocument();
    DeltaColorRef target = record("Blue", 50, 0, 0);
    own.setReferences({target});
    // One open document: nothing to search.
    EXPECT_FALSE(own.searchSimilarDeltaColor(*target, documents.documents()));
    alerts.answers.push_back(1);
    own.searchSimilarColor(documents.documents());
    EXPECT_EQ(target->name(), "Blue");
    EXPECT_FALSE(target->improvements() && !target->improvements()->empty());

    // "No" ends the command before any search.
    qorMatchDocument& other = documents.newDocument();
    other.setReferences({record("Navy 3", 50, 1, 0)});
    alerts.answers.push_back(0);
    own.searchSimilarColor(documents.documents());
    EXPECT_EQ(target->name(), "Blue");
    EXPECT_FALSE(logger.contains("best color"));
}

TEST_F(qorMatchDocumentSimilarTest, SearchAllNamesEveryReferenceWithoutFixingPrinted)
{
    qorMatchDocument& own = documents.newDocument();
    qorMatchDocument& other = documents.newDocument();
    DeltaColorRef blue = record("Blue", 30, 20, -40);
    DeltaColorRef red = record("Red>Old", 50, 60, 30);
    own.setReferences({blue, red});
    DeltaColorRef navy = record("Navy 3", 31, 20, -40);
    navy->setPrintedL(0.9f);
    other.setReferences({navy, record("Crimson", 49, 60, 30)});

    alerts.answers.push_back(1);        // "Search All"
    own.searchAllSimilarColor(documents.documents());
    EXPECT_EQ(alerts.shown.back().buttons, (std::vector<std::string>{"No", "Search All"}));
    EXPECT_EQ(blue->name(), "Blue>Navy 3");
    EXPECT_EQ(red->name(), "Red>Crimson");
    // The other document's records keep their own reference.
    EXPECT_NEAR(other.references()[0]->refLAsFloat(), 31, 1e-4);
    EXPECT_EQ(other.references()[0]->name(), "Navy 3");
    ASSERT_TRUE(blue->improvements());
    EXPECT_EQ(blue->improvements()->size(), 1u);
    // Printed colours were not fixed: the improvement keeps the printed value it came with.
    EXPECT_EQ((*blue->improvements())[0]->printedL(), 0.9f);
}
