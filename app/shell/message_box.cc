#include "app/shell/message_box.h"

#include <cstdio>

namespace kvt {
namespace {

// Touched only by the user-interface thread. Stays in app/, above globals/; a
// constant-initialised pointer needs no place in the construction order.
CMessageBoxAdapter* g_adapter = nullptr;

}  // namespace

CMessageBoxAdapter::~CMessageBoxAdapter() = default;

CMessageBoxAdapter* SetMessageBoxAdapter(CMessageBoxAdapter* adapter) {
  CMessageBoxAdapter* previous = g_adapter;
  g_adapter = adapter;
  return previous;
}

int AfxMessageBox(const std::string& text, int type, unsigned /*help_id*/) {
  if (g_adapter != nullptr) return g_adapter->Show(text, type);
  std::fprintf(stderr, "%s: %s\n", kAppTitle, text.c_str());
  return (type & kMbYesNo) == kMbYesNo ? kIdNo : kIdOk;
}

}  // namespace kvt
