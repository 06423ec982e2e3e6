/*
 * Keeps name=value settings in a map and hands them out as text or as checked numbers. Load fills
 * the map from a file that must first pass the private-file check, while FromValues fills it
 * directly and sets no path for error texts. The numeric getters look up through Get and parse
 * with ReadDigits. They count an absent setting as success and leave the caller's value alone, so
 * callers put their default there beforehand.
 */
#include "platform/host_config.h"

#include "platform/file_util.h"

namespace platform {

bool HostConfig::Load(const std::string& path, std::string* error) {
  // Cleared before any check, so a failed load does not leave settings of an earlier one.
  values_.clear();
  path_ = path;
  FileResult r = CheckPrivateFile(path);
  if (!r.ok) {
    *error = "host configuration: " + r.text;
    return false;
  }
  std::string text;
  r = ReadWholeFile(path, &text);
  if (!r.ok) {
    *error = "host configuration: " + r.text;
    return false;
  }
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // An empty name is refused like a missing '='. One bad line drops the settings already read,
    // so no partial configuration remains.
    if (eq == std::string::npos || eq == 0) {
      *error =
          "host configuration " + path + ": line " + std::to_string(line_no) + " is not name=value";
      values_.clear();
      return false;
    }
    // Splits at the first '=', so "a=b=c" stores "b=c" under "a". Spaces are kept, and a repeated
    // name takes its last value.
    values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

HostConfig HostConfig::FromValues(std::map<std::string, std::string> values) {
  HostConfig c;
  c.values_ = std::move(values);
  return c;
}

std::optional<std::string> HostConfig::Get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Accepts digits only, so signs and spaces fail. Nine digits give at most 999999999, which fits a
// 32-bit long; number is written only on success.
bool HostConfig::ReadDigits(const std::string& text, long* number) {
  // Read here, not with core's number text: platform/ is below core/.
  if (text.empty() || text.size() > 9) return false;
  long read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    read = read * 10 + (c - '0');
  }
  *number = read;
  return true;
}

std::string HostConfig::SettingError(const std::string& name, const std::string& must_be) const {
  return "Host configuration " + path_ + ": setting " + name + " must be " + must_be;
}

bool HostConfig::GetNumber(const std::string& name, long low, long high, long* value,
                           std::string* error) const {
  const std::optional<std::string> text = Get(name);
  if (!text.has_value()) return true;
  long number = 0;
  if (!ReadDigits(*text, &number) || number < low || number > high) {
    *error =
        SettingError(name, "a number from " + std::to_string(low) + " to " + std::to_string(high));
    return false;
  }
  *value = number;
  return true;
}

bool HostConfig::GetNumberOf(const std::string& name, std::initializer_list<long> allowed,
                             long* value, std::string* error) const {
  const std::optional<std::string> text = Get(name);
  if (!text.has_value()) return true;
  long number = 0;
  const bool read = ReadDigits(*text, &number);
  std::string choices;
  size_t i = 0;
  for (long choice : allowed) {
    if (read && number == choice) {
      *value = number;
      return true;
    }
    // Builds the list for the error text as it searches: for 1, 2, 3 it reads "1, 2 or 3".
    if (i > 0) choices += i + 1 == allowed.size() ? " or " : ", ";
    choices += std::to_string(choice);
    ++i;
  }
  *error = SettingError(name, choices);
  return false;
}

// A setting present with an empty value yields the empty text, not the fallback.
std::string HostConfig::GetOr(const std::string& name, const std::string& fallback) const {
  auto v = Get(name);
  return v ? *v : fallback;
}

}  // namespace platform
