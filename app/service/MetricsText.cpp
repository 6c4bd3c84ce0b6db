#include "app/service/MetricsText.h"

namespace velunor {

void CMetricsText::Family(const char* name, const char* type, const char* help) {
    m_text += "# HELP ";
    m_text += name;
    m_text += ' ';
    m_text += help;
    m_text += "\n# TYPE ";
    m_text += name;
    m_text += ' ';
    m_text += type;
    m_text += '\n';
}

void CMetricsText::Sample(const char* name, std::uint64_t value, const char* label,
                          const char* labelValue) {
    m_text += name;
    if (label != nullptr) {
        m_text += '{';
        m_text += label;
        m_text += "=\"";
        m_text += labelValue;
        m_text += "\"}";
    }
    m_text += ' ';
    m_text += std::to_string(value);
    m_text += '\n';
}

void CMetricsText::Single(const char* name, const char* type, const char* help,
                          std::uint64_t value) {
    Family(name, type, help);
    Sample(name, value);
}

}  // namespace velunor
