/*
 * Defines the core exception types: NyException carries code, severity, source and message, and
 * NyNullObjectException adds the name of an object. ki::SimpleException has the same fields but
 * takes no source.
 */
#include "core/shared/NyException.h"

#include <utility>

NyException::NyException(int code, int severity, std::string source, std::string message)
    : m_code(code), m_severity(severity), m_source(std::move(source)),
      m_message(std::move(message)) {}

NyException::~NyException() = default;

bool NyException::operator==(const NyException& other) const {
    return m_code == other.m_code && m_severity == other.m_severity && m_message == other.m_message;
}

bool NyException::operator<(const NyException& other) const {
    // True only when both the code and the severity are smaller.
    return m_code < other.m_code && m_severity < other.m_severity;
}

// Always code -1 and severity 3, with a message that quotes the object name, e.g. "Unable to
// instantiate object [Foo]."
NyNullObjectException::NyNullObjectException(const std::string& objectName,
                                             const std::string& source)
    : NyException(-1, 3, source, "Unable to instantiate object [" + objectName + "]."),
      m_objectName(objectName) {}

NyNullObjectException::~NyNullObjectException() = default;

bool NyNullObjectException::operator==(const NyNullObjectException& other) const {
    // Equality needs the base fields and the object name to match.
    return NyException::operator==(other) && m_objectName == other.m_objectName;
}

bool NyNullObjectException::operator<(const NyNullObjectException& other) const {
    return m_objectName < other.m_objectName;
}

namespace ki {

SimpleException::SimpleException(int code, int severity, std::string message)
    : m_code(code), m_severity(severity), m_message(std::move(message)) {}

SimpleException::~SimpleException() = default;

bool SimpleException::operator==(const SimpleException& other) const {
    return m_code == other.m_code && m_message == other.m_message && m_severity == other.m_severity;
}

bool SimpleException::operator<(const SimpleException& other) const {
    // Same rule as NyException: both code and severity must be smaller.
    return m_code < other.m_code && m_severity < other.m_severity;
}

} // namespace ki
