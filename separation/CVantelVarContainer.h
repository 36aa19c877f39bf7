// CVantelVarContainer.h (separation)
// The variables of a settings text: text variables and numeric variables in definition order.

#pragma once

#include <list>
#include <string>

// One definition as read from the text: name, type letter ('n' or 'a') and value text.
struct CVar
{
    static constexpr size_t kMaxName = 49;
    static constexpr size_t kMaxValue = 100;
    CVar(const std::string& name, char type, const std::string& value);
    std::string name;
    char type;
    std::string value;
};

struct CAplhaVar
{
    static constexpr size_t kMaxValue = 133;
    std::string name;
    std::string value;
};

struct CNumericVar
{
    std::string name;
    double value;
};

class CVantelVarContainer
{
public:
    // Appends a numeric or text record; any other type letter is ignored and returned.
    int AddVar(const CVar& record);

    // Copies the value of `name` into `buffer` (at most `size` bytes, terminated when room is
    // left): a text variable when its value fits, then every numeric variable of that name as
    // "%.2f", the last one winning. `size` becomes the length written. False when unknown.
    bool GetVar(const std::string& name, char* buffer, long& size) const;

    // The value a token stands for when read through a buffer of `size` bytes; empty when the
    // variable is unknown.
    std::string Resolve(const std::string& name, long size) const;

    const std::list<CAplhaVar>& GetAlphaItemList() const { return alpha; }
    std::list<CNumericVar>& GetNumericItemList() { return numeric; }
    void Empty();

private:
    std::list<CAplhaVar> alpha;
    std::list<CNumericVar> numeric;
};
