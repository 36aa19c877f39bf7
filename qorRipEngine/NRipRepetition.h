// NRipRepetition.h (qorRipEngine)
// The repetition ("Repetition"): a container whose children are copied once per item of a
// variable list or a fixed count, the copies laid out in a grid of cells.

#pragma once

#include "NRipContainer.h"

#include <string>
#include <vector>

class NRipLocator;
class NString;

// Contract:
// - Each copy's children are refactored with a scope of their own: the "order" variable, the
//   item variable (List@i), a locator at the copy's cell, then the given holders, lent to it
//   for the child's refactor (the given scope is empty meanwhile).
// - The total size of what was placed goes back through the first locator of the given scope.
// - A "Count" above MaxCount(), or one that makes the product of the counts of the enclosing
//   repetitions exceed it, is refused: QorOutOfRangeException to the error handler, no
//   copies, result -1. An integer beyond the int range counts as above.
class NRipRepetition : public NRipContainer
{
    QOR_DECLARE_CREATABLE_CLASS(NRipRepetition)
public:
    NRipRepetition();
    NRipRepetition(NDataContainer* data, NBaseObject* parent);
    NRipRepetition(const NRipRepetition& source, NBaseObject* parent);
    NRipRepetition(const NRipRepetition&) = delete;
    ~NRipRepetition() override;

    // 0 at once when refactored; else the working copy, then the copies.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    // The largest "Count" accepted (a setting, 100 000 by default).
    static void SetMaxCount(int count);
    static int MaxCount();

    int _refactor(unsigned long flags, NRipBasePtrArray* scope);

private:
    struct Box;
    struct Grid;
    // Where one copy goes and what its children see.
    struct Copy
    {
        double dx = 0;
        double dy = 0;
        std::string order;
        std::string item;
        bool whiteDone = false;
    };

    long long _enclosingCopies() const;
    bool _disabled(const NString& enable);
    Grid _grid(const std::vector<NString>& values, NRipLocator* locator);
    int _makeCopies(unsigned long flags, NRipBasePtrArray* scope, const Grid& grid, int count,
                    const std::string& list, const std::string& item, Box& total);
    int _placeChild(NRipBaseObject& child, unsigned long flags, NRipBasePtrArray* scope,
                    const Grid& grid, Copy& place, const std::string& item, Box& copy);
    int _addWhiteCell(unsigned long flags, NRipBasePtrArray& copyScope, const Grid& grid,
                      Box& copy);

    // While the copies are made: this count times those of the enclosing repetitions; else 0.
    long long copies = 0;
};
