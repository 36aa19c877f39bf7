// NRipValidationManager.cpp (qorRipEngine)

#include "NRipValidationManager.h"

#include "NRipValidator.h"

// Builds the validator of one schema entry and runs a whole table of entries over one container.
// The type of the allowed values picks the validator: a pair gives a range check, a null-ended
// list of pointers a membership check, and a file a file name check. Each entry owns its validator
// and deletes it. The entry made without arguments holds a null validator, and ValidateTable stops
// at that null, so a table without it would be read past its end.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipValidationManager, NBaseObject)

NRipValidationManager::NRipValidationManager() : validator(nullptr)
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, std::pair<int, int> range,
                                             const NException& exception)
    : validator(new NRipValidatorInt(element, attribute, flags, range, exception))
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, std::pair<double, double> range,
                                             const NException& exception)
    : validator(new NRipValidatorDouble(element, attribute, flags, range, exception))
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, const char* const* allowed,
                                             const NException& exception)
    : validator(new NRipValidatorVectorString(element, attribute, flags, allowed, exception))
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, const int* const* allowed,
                                             const NException& exception)
    : validator(new NRipValidatorVectorInt(element, attribute, flags, allowed, exception))
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, const double* const* allowed,
                                             const NException& exception)
    : validator(new NRipValidatorVectorDouble(element, attribute, flags, allowed, exception))
{
}

NRipValidationManager::NRipValidationManager(const char* element, const char* attribute,
                                             int flags, const NFile& file,
                                             const NException& exception)
    : validator(new NRipValidatorFileName(element, attribute, flags, file, exception))
{
}

NRipValidationManager::~NRipValidationManager()
{
    delete validator;
}

int NRipValidationManager::ValidateTable(const NRipValidationManager* table, NDataContainer* data)
{
    // Has to stay alive for the whole loop: while it exists, neighbouring entries for the same
    // element of a document share one read of its attributes.
    NRipValidator::TableRead read(data);
    for (const NRipValidationManager* entry = table; entry && entry->validator; ++entry) {
        const int result = entry->validator->Validate(data);
        // The first failure ends the run, so later entries are neither checked nor reported; the
        // order of the table decides which error is seen.
        if (result != 0)
            return result;
    }
    return 0;
}
