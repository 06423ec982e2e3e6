// Setup > Setup Information until the setup dialog is built: a box that says
// so and only closes. It never asks for the interfaces to restart.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SETUP_PLACEHOLDER_H_
#define KVT_APP_SETUP_PLACEHOLDER_H_

class QWidget;

namespace kvt {

// Runs the box modally; always false (nothing to restart).
bool RunSetupPlaceholder(QWidget* parent);

}  // namespace kvt

#endif  // KVT_APP_SETUP_PLACEHOLDER_H_
