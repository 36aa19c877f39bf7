// NRipTransform.h (qorRipEngine)
// The base of every image transform: a job element that validates its parameters against its
// kind's table, replaces its variables at refactor time and links one stage of an image chain.

#pragma once

#include "NRipBaseObject.h"
#include "QorRipEngineExceptions.h"

#include <string>
#include <vector>

class NRipTransformManager;
class NRipValidationManager;
class NRipValidator;
class QorVImage;

// The exception class of a transform kind: the engine's members, code 1500 in eCode and the
// kind's name text in eName.
#define QOR_DECLARE_TRANSFORM_EXCEPTION(CLS)                                          \
    class CLS : public QorRuntimeException                                            \
    {                                                                                 \
    public:                                                                           \
        explicit CLS(int code = eCode);                                               \
        CLS(const std::string& message, int code = eCode);                            \
        CLS(const std::string& message, const std::string& argument, int code = eCode); \
        CLS(const std::string& message, const NException& nested, int code = eCode);  \
        CLS(const CLS& exc);                                                          \
        ~CLS() noexcept override;                                                     \
        CLS& operator=(const CLS& exc);                                               \
        const char* name() const noexcept override;                                   \
        const char* className() const noexcept override;                              \
        NException* clone() const override;                                           \
        void rethrow() const override;                                                \
        static const int eCode = 1500;                                                \
        static const char* const eName;                                               \
    };

#define QOR_IMPLEMENT_TRANSFORM_EXCEPTION(CLS, NAME)                                  \
    const char* const CLS::eName = NAME;                                              \
    CLS::CLS(int code) : QorRuntimeException(code) {}                                 \
    CLS::CLS(const std::string& message, int code) : QorRuntimeException(message, code) {} \
    CLS::CLS(const std::string& message, const std::string& argument, int code)       \
        : QorRuntimeException(message, argument, code) {}                             \
    CLS::CLS(const std::string& message, const NException& nested, int code)          \
        : QorRuntimeException(message, nested, code) {}                               \
    CLS::CLS(const CLS& exc) : QorRuntimeException(exc) {}                            \
    CLS::~CLS() noexcept {}                                                           \
    CLS& CLS::operator=(const CLS& exc)                                               \
    {                                                                                 \
        QorRuntimeException::operator=(exc);                                          \
        return *this;                                                                 \
    }                                                                                 \
    const char* CLS::name() const noexcept { return eName; }                          \
    const char* CLS::className() const noexcept { return #CLS; }                      \
    NException* CLS::clone() const { return new CLS(*this); }                         \
    void CLS::rethrow() const { throw *this; }

// Contract:
// - SetData loads and validates (-1 on either failure); the loaded copy stays after a failed
//   validation, so a caller that discards the transform decides.
// - Refactor makes the working copy once, until Unrefactor or a new SetData drops it, and offers
//   it to the variable providers of the scope; parameters are read from the working copy only.
// - Link never keeps an invalid image: the pre image is the last valid input (none after an
//   invalid one), the post image the last valid output.
class NRipTransform : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NRipTransform)
public:
    // Copies the validators of `table` up to its end entry; a null table gives none.
    NRipTransform(const std::string& elementName, NBaseObject* parent,
                  NRipValidationManager* table);
    NRipTransform(const NRipTransform&) = delete;
    ~NRipTransform() override;

    using NRipBaseObject::Clone;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int SendMessage(const char* target, const char* key, const char* value) override;

    virtual bool IsEnabled();
    virtual NRipTransform& operator=(const NRipTransform& source);
    // The base passes the image through: 0 when `out` is valid, else 1.
    virtual int Link(const QorVImage& in, QorVImage& out);
    // -1 at the first validator that fails on copy `which`, or on any exception; else 0.
    virtual int Validate(int which);
    virtual int GetValidations(std::vector<NRipValidator*>& out);

    QorVImage* GetPreImage() const { return preImage; }
    QorVImage* GetPostImage() const { return postImage; }

protected:
    void _copy(const NRipTransform& source);
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    void _preLink(const QorVImage& in);
    void _postLink(const QorVImage& out);
    // The transform manager holding this transform, and the element whose image is linked
    // (the manager's parent); null when there is none.
    NRipTransformManager* _manager() const;
    NRipBaseObject* _owner() const;
    // Called from a catch-all handler of a link: an engine or vips error goes to the error
    // handler; any other exception is dropped, or rethrown when `rethrowOthers`.
    static void _linkFailed(bool rethrowOthers = false);

    std::vector<NRipValidator*> validators;
    QorVImage* preImage = nullptr;
    QorVImage* postImage = nullptr;
};
