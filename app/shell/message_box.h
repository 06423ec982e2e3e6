// The operator's message box: every message and question of the host goes
// through AfxMessageBox, which hands it to the one installed adapter (the Qt
// box in the program, a scripted operator in tests). Captions are always the
// application title.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_MESSAGE_BOX_H_
#define KVT_APP_SHELL_MESSAGE_BOX_H_

#include <string>

namespace kvt {

// The application title: the caption of every box.
inline constexpr char kAppTitle[] = "KVTBluePayIP_Host";

// Box types and answers, with the class library's numbers.
inline constexpr int kMbOk = 0;
inline constexpr int kMbYesNo = 4;
inline constexpr int kMbIconQuestion = 32;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class CMessageBoxAdapter {
 public:
  virtual ~CMessageBoxAdapter();
  // Shows `text` and returns the button pressed (kIdOk, kIdYes or kIdNo).
  virtual int Show(const std::string& text, int type) = 0;
};

// Installs the adapter every later box goes to and returns the one before it.
// The caller keeps ownership; null removes it.
CMessageBoxAdapter* SetMessageBoxAdapter(CMessageBoxAdapter* adapter);

// Shows the box through the installed adapter. Without one the text goes to
// standard error and the answer is kIdOk for an OK box, kIdNo for a question.
int AfxMessageBox(const std::string& text, int type = kMbOk, unsigned help_id = 0);

}  // namespace kvt

#endif  // KVT_APP_SHELL_MESSAGE_BOX_H_
