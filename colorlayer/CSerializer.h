// CSerializer.h (qorOlderLayer)
// Big-endian writer and reader over a caller's cursor: every operation moves the cursor past
// what it handled. Nothing checks room: callers size the memory first.

#pragma once

class CSerializer
{
public:
    explicit CSerializer(char** cursor);
    virtual ~CSerializer();

    virtual CSerializer& operator<<(char value);
    virtual CSerializer& operator<<(unsigned char value);
    virtual CSerializer& operator<<(short value);
    virtual CSerializer& operator<<(unsigned short value);
    virtual CSerializer& operator<<(int value);
    virtual CSerializer& operator<<(unsigned int value);
    virtual CSerializer& operator<<(float value);
    virtual CSerializer& operator<<(double value);
    virtual CSerializer& Write(char* src, int n);

    virtual CSerializer& operator>>(char& value);
    virtual CSerializer& operator>>(unsigned char& value);
    virtual CSerializer& operator>>(short& value);
    virtual CSerializer& operator>>(unsigned short& value);
    virtual CSerializer& operator>>(int& value);
    virtual CSerializer& operator>>(unsigned int& value);
    virtual CSerializer& operator>>(float& value);
    virtual CSerializer& operator>>(double& value);
    virtual CSerializer& Read(char* dst, int n);

    virtual CSerializer& operator+=(int n);
    virtual CSerializer& operator-=(int n);

private:
    char** mCursor;
};
