// ProbeModelSpeedTest.cpp (qormatch_model tests)
// Colour records stay plain values: they copy and assign as before, and a copy owns its own
// numbers and spectra.

#include "DeltaColor.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

// Copies by value when the type allows it, so that the check below builds either way.
template <typename T>
bool copiesByValue(const T& source)
{
    if constexpr (std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>) {
        T constructed(source);
        T assigned;
        assigned = source;
        return constructed.refL() == source.refL() && assigned.refL() == source.refL()
            && constructed.refSpectrum() == source.refSpectrum()
            && assigned.refSpectrum() == source.refSpectrum() && assigned.name() == source.name();
    } else {
        return false;
    }
}

} // namespace

TEST(ProbeModelSpeed, ColourRecordsCopyAndAssignByValue)
{
    // Records could be copied and assigned by value; holding their extras in a unique_ptr made
    // both implicitly deleted.
    EXPECT_TRUE(std::is_copy_constructible_v<DeltaColor>);
    EXPECT_TRUE(std::is_copy_assignable_v<DeltaColor>);

    DeltaColorRef record = DeltaColor::create();
    record->setName(std::string("Red 1"));
    record->setRefL(52.5f);
    record->setRefSpectrum(std::vector<float>(81, 0.25f));
    EXPECT_TRUE(copiesByValue(*record));
}

TEST(ProbeModelSpeed, CopyOwnsItsValues)
{
    DeltaColorRef record = DeltaColor::create();
    record->setRefL(40.f);
    record->setMeasuredSpectrum(std::vector<float>(36, 0.5f));
    DeltaColorRef copy = record->copy();
    copy->setRefL(std::nullopt);
    copy->setMeasuredSpectrum(std::vector<float>(81, 0.75f));
    EXPECT_EQ(record->refL(), std::optional<float>(40.f));
    ASSERT_TRUE(record->measuredSpectrum());
    EXPECT_EQ(*record->measuredSpectrum(), std::vector<float>(36, 0.5f));
    // A new record's spectra read as 36 zeros in both.
    EXPECT_EQ(copy->refSpectrum(), record->refSpectrum());
    ASSERT_TRUE(copy->refSpectrum());
    EXPECT_EQ(*copy->refSpectrum(), std::vector<float>(36, 0.f));
}
