#pragma once

#include <string>

// Exceptions of the program's core: a failed formatting request and an object
// that cannot be made or is missing.
class NyException {
public:
    NyException(int code, int severity, std::string source, std::string message);
    NyException(const NyException&) = default;
    NyException& operator=(const NyException&) = default;
    virtual ~NyException();

    virtual const std::string& getSource() const { return m_source; }
    virtual int getCode() const { return m_code; }
    virtual const std::string& getMessage() const { return m_message; }
    virtual int getSeverity() const { return m_severity; }

    // The source takes no part in equality.
    bool operator==(const NyException& other) const;
    bool operator!=(const NyException& other) const { return !(*this == other); }
    bool operator<(const NyException& other) const;

protected:
    int m_code;
    int m_severity;
    std::string m_source;
    std::string m_message;
};

class NyNullObjectException : public NyException {
public:
    NyNullObjectException(const std::string& objectName, const std::string& source);
    NyNullObjectException(const NyNullObjectException&) = default;
    NyNullObjectException& operator=(const NyNullObjectException&) = default;
    ~NyNullObjectException() override;

    virtual const std::string& getObjectName() const { return m_objectName; }

    bool operator==(const NyNullObjectException& other) const;
    bool operator!=(const NyNullObjectException& other) const { return !(*this == other); }
    // Ordered by object name alone.
    bool operator<(const NyNullObjectException& other) const;

private:
    std::string m_objectName;
};

namespace ki {

// Base of the project model's file-check exceptions; its source is always empty.
class SimpleException {
public:
    SimpleException(int code, int severity, std::string message);
    SimpleException(const SimpleException&) = default;
    SimpleException& operator=(const SimpleException&) = default;
    virtual ~SimpleException();

    bool operator==(const SimpleException& other) const;
    bool operator!=(const SimpleException& other) const { return !(*this == other); }
    bool operator<(const SimpleException& other) const;

    int code() const { return m_code; }
    int severity() const { return m_severity; }
    const std::string& message() const { return m_message; }

protected:
    int m_code;
    int m_severity;
    std::string m_source;
    std::string m_message;
};

} // namespace ki
