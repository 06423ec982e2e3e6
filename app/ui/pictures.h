// The host's pictures, drawn at run time: the main and tray icon, the two
// toolbar buttons and the About box's two pictures.
//
// Threads: the user-interface thread (QPixmap).
#ifndef KVT_APP_UI_PICTURES_H_
#define KVT_APP_UI_PICTURES_H_

#include <QIcon>
#include <QPixmap>

namespace kvt {

QIcon HostIcon();
QIcon SetupButtonIcon();
QIcon AboutButtonIcon();
QPixmap AboutLogoPicture();
QPixmap AboutCardPicture();

}  // namespace kvt

#endif  // KVT_APP_UI_PICTURES_H_
