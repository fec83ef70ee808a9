#pragma once

#include <QString>

#include <ostream>

// GoogleTest shows QStrings as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
