// Texts between the host (bytes, as the files and the service hold them) and
// the widgets: every byte is one Latin-1 character, so a text goes into a
// widget and comes back unchanged and its length in characters is its length
// in bytes.
//
// Stateless: any thread (the widgets themselves belong to the user-interface
// thread).
#ifndef KVT_APP_UI_QT_TEXT_H_
#define KVT_APP_UI_QT_TEXT_H_

#include <QByteArray>
#include <QString>
#include <string>

namespace kvt {

inline QString ToQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters outside Latin-1 become '?'.
inline std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace kvt

#endif  // KVT_APP_UI_QT_TEXT_H_
