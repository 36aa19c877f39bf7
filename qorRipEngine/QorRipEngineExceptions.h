// QorRipEngineExceptions.h (qorRipEngine)
// The engine's numbered exception classes, codes 100 to 136, each with its fixed name text.

#pragma once

#include "NException.h"

// One engine class: the base library's members plus the class's code in the static eCode.
#define QOR_DECLARE_ENGINE_EXCEPTION(CLS, BASE)                                       \
    class CLS : public BASE                                                           \
    {                                                                                 \
    public:                                                                           \
        explicit CLS(int code = 0);                                                   \
        CLS(const std::string& message, int code = 0);                                \
        CLS(const std::string& message, const std::string& argument, int code = 0);   \
        CLS(const std::string& message, const NException& nested, int code = 0);      \
        CLS(const CLS& exc);                                                          \
        ~CLS() noexcept override;                                                     \
        CLS& operator=(const CLS& exc);                                               \
        const char* name() const noexcept override;                                   \
        NException* clone() const override;                                           \
        void rethrow() const override;                                                \
        static const int eCode;                                                       \
    };

// Declares a family of exception classes, each with the same constructors, copy members and
// overrides, so a new kind needs one more line here plus definitions of its members, its name text
// and its eCode in one source file. QorIccPofileNotFoundException alone derives from
// QorFileException; the others, QorNotFoundFileException and QorFileCannotOpenException included,
// name QorRuntimeException as their direct base, so the handler that catches them follows from
// that and not from their names. The code argument defaults to 0, which is why throwing code
// passes the class's eCode itself. As eCode has no value here, other source files can't use it as
// a case label.
QOR_DECLARE_ENGINE_EXCEPTION(QorException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidJobException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorPrintException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorCancelException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidObjectException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidDLLException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidInstructionCallException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorPreprocessFailedException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidZoomValueException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorRefactorFailedException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorIccPofileNotFoundException, QorFileException)
QOR_DECLARE_ENGINE_EXCEPTION(QorNotValidIDException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorValidationException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorArgumentRequiredException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorOutOfRangeException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidUnitsException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorArgumentNotValidException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidJobFormatException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorXMLParseErrorException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidSettingsFileException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorVipsException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidColorSpaceException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidOutputSpaceException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidOutputBitsPerComponentException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorLayoutIsEmptyException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorLoadException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidPageNumberException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidBufferException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorNotFoundFileException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorFileCannotOpenException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorImageFormatNotSupportedException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorFileFormatException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorInvalidResourceException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorUnzipFileException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorFontException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorExportFileException, QorRuntimeException)
QOR_DECLARE_ENGINE_EXCEPTION(QorNotNumericData, QorRuntimeException)
