// QorRipEngineExceptions.cpp (qorRipEngine)

#include "QorRipEngineExceptions.h"

#define QOR_IMPLEMENT_ENGINE_EXCEPTION(CLS, BASE, CODE, NAME)                         \
    QOR_IMPLEMENT_EXCEPTION(CLS, BASE, NAME)                                          \
    const int CLS::eCode = CODE;

QOR_IMPLEMENT_ENGINE_EXCEPTION(QorException, QorRuntimeException, 100,
                               "Exception")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidJobException, QorRuntimeException, 101,
                               "Job exception")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorPrintException, QorRuntimeException, 102,
                               "Print exception")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorCancelException, QorRuntimeException, 103,
                               "Cancel exception")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidObjectException, QorRuntimeException, 104,
                               "Invalid object")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidDLLException, QorRuntimeException, 105,
                               "Invalid DLL module")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidInstructionCallException, QorRuntimeException, 106,
                               "Invalid call")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorPreprocessFailedException, QorRuntimeException, 107,
                               "Preprocess failed")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidZoomValueException, QorRuntimeException, 108,
                               "Invalid zoom value")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorRefactorFailedException, QorRuntimeException, 109,
                               "Refactor operation failed")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorIccPofileNotFoundException, QorFileException, 110,
                               "ICC profile not found")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorNotValidIDException, QorRuntimeException, 111,
                               "ID not valid")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorValidationException, QorRuntimeException, 112,
                               "Validation exception")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorArgumentRequiredException, QorRuntimeException, 113,
                               "Argument required")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorOutOfRangeException, QorRuntimeException, 114,
                               "Out of range")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidUnitsException, QorRuntimeException, 115,
                               "Invalid units")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorArgumentNotValidException, QorRuntimeException, 116,
                               "Invalid argument")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidJobFormatException, QorRuntimeException, 117,
                               "Job has invalid format")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorXMLParseErrorException, QorRuntimeException, 118,
                               "XML parse error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidSettingsFileException, QorRuntimeException, 119,
                               "Settings file error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorVipsException, QorRuntimeException, 120,
                               "VIPS error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidColorSpaceException, QorRuntimeException, 121,
                               "Invalid color space")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidOutputSpaceException, QorRuntimeException, 122,
                               "Invalid output space")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidOutputBitsPerComponentException, QorRuntimeException, 123,
                               "Invalid output bits per component")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorLayoutIsEmptyException, QorRuntimeException, 124,
                               "Layout is empty")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorLoadException, QorRuntimeException, 125,
                               "Load error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidPageNumberException, QorRuntimeException, 126,
                               "Invalid page number")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidBufferException, QorRuntimeException, 127,
                               "Invalid buffer")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorNotFoundFileException, QorRuntimeException, 128,
                               "File not found")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorFileCannotOpenException, QorRuntimeException, 129,
                               "Can't open file. Maybe it's corrupted.")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorImageFormatNotSupportedException, QorRuntimeException, 130,
                               "Not supported image format")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorFileFormatException, QorRuntimeException, 131,
                               "File format error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorInvalidResourceException, QorRuntimeException, 132,
                               "Invalid resource")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorUnzipFileException, QorRuntimeException, 133,
                               "Unzip error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorFontException, QorRuntimeException, 134,
                               "Font error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorExportFileException, QorRuntimeException, 135,
                               "Export file error")
QOR_IMPLEMENT_ENGINE_EXCEPTION(QorNotNumericData, QorRuntimeException, 136,
                               "Numeric data expected")
