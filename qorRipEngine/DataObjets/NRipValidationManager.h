// NRipValidationManager.h (qorRipEngine)
// One entry of an attribute schema: it owns the validator made from its allowed values. A
// schema is a static array of entries ended by the entry made without arguments.

#pragma once

#include "NBaseObject.h"

#include <utility>

class NDataContainer;
class NException;
class NFile;
class NRipValidator;

class NRipValidationManager : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipValidationManager)
public:
    // The end entry.
    NRipValidationManager();
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          std::pair<int, int> range, const NException& exception);
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          std::pair<double, double> range, const NException& exception);
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          const char* const* allowed, const NException& exception);
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          const int* const* allowed, const NException& exception);
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          const double* const* allowed, const NException& exception);
    NRipValidationManager(const char* element, const char* attribute, int flags,
                          const NFile& file, const NException& exception);
    NRipValidationManager(const NRipValidationManager&) = delete;
    NRipValidationManager& operator=(const NRipValidationManager&) = delete;
    ~NRipValidationManager() override;

    NRipValidator* Validator() const { return validator; }

    // Runs the entries of `table` in order up to its end entry; the first non-zero result.
    static int ValidateTable(const NRipValidationManager* table, NDataContainer* data);

private:
    NRipValidator* validator;
};
