#include "transactions/emv_download.h"

#include <algorithm>

namespace kvt {
namespace {

constexpr std::string_view kCrLf = "\r\n";

void RemoveAll(std::string* text, char c) {
  text->erase(std::remove(text->begin(), text->end(), c), text->end());
}

}  // namespace

std::string CenterText(std::string_view text, int width, bool line_end) {
  std::string out;
  if (width > 0) {
    const long spare = static_cast<long>(width) - static_cast<long>(text.size());
    const size_t lead = spare > 0 ? static_cast<size_t>((spare + 1) / 2) : 0;
    const size_t w = static_cast<size_t>(width);
    out.assign(lead, ' ');
    out.append(text);
    out.append(w, ' ');
    out.resize(w);
  }
  if (line_end) out.append(kCrLf);
  return out;
}

std::string SpaceHexPairs(std::string_view text, bool line_end) {
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (i % 2 == 1) out.push_back(' ');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (line_end) out.append(kCrLf);
  return out;
}

std::string FormatDollars(std::string_view text) {
  std::string s(text);
  RemoveAll(&s, ' ');
  bool negative = false;
  for (char sign : {'C', '-'}) {
    if (s.find(sign) != std::string::npos) {
      RemoveAll(&s, sign);
      negative = true;
    }
  }
  RemoveAll(&s, '+');
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.resize(dot + 3, '0');
  RemoveAll(&s, '.');
  if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
  s.insert(s.size() - 2, 1, '.');
  if (negative) s.insert(0, 1, '-');
  return s;
}

}  // namespace kvt
