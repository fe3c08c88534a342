#pragma once
// Texts between the model (UTF-8 and UTF-16 standard strings) and Qt.
#include <QString>
#include <string>

namespace zentrak::app {

inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}
inline QString fromWide(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
inline std::u16string toWide(const QString& text) {
    return text.toStdU16String();
}

}  // namespace zentrak::app
