/*
 * Cuts the configured lane id list into ids, checks an edited lane, and keeps the lane
 * descriptions in a small text file. Load turns the file's lines into a map and Save writes such a
 * map back as a whole, so changing one lane means loading, editing the map and saving all of it.
 * The two check functions answer with a text to show, empty when nothing is wrong; the file
 * methods answer with a bool and log their failures.
 */
#include "provisioning/lane_descriptions.h"

#include <exception>
#include <utility>

#include "core/constants.h"
#include "core/log.h"
#include "core/text_split.h"
#include "platform/file_util.h"

namespace kvt {
namespace {

void ParseLines(const std::string& contents, bool whole, LaneDescriptionMap* map) {
  size_t start = 0;
  while (start < contents.size()) {
    const size_t lf = contents.find('\n', start);
    // A last line without its line end counts only when the whole file was read.
    if (lf == std::string::npos && !whole) break;
    const size_t end = lf == std::string::npos ? contents.size() : lf;
    std::string line = contents.substr(start, end - start);
    start = lf == std::string::npos ? contents.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The CR has just been removed, so a line of CR LF alone counts as empty and ends the reading.
    if (line.empty()) break;
    const size_t fs = line.find(kFs);
    if (fs == std::string::npos) continue;
    (*map)[line.substr(0, fs)] = line.substr(fs + 1);
  }
}

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

std::string SplitLaneIds(const std::string& lane_ids_value, std::vector<std::string>* ids) {
  ids->clear();
  CTokenMap pieces;
  SplitByChar('$', lane_ids_value, &pieces);
  if (pieces.empty()) return kNoLaneIdsText;
  for (const auto& [unused, id] : pieces) {
    // One bad id rejects the whole list: "101$$202" fails at its empty middle piece, and the 101
    // already collected is dropped.
    if (id.empty() || id.size() > kMaxLaneIdLength) {
      ids->clear();
      return kBadLaneIdsText;
    }
    ids->push_back(id);
  }
  return "";
}

std::string CheckLaneEdit(const std::string& lane_id, const std::string& description) {
  // Checked first, so when both texts are at fault the description's message is shown.
  if (description.size() > kMaxLaneDescription) return kDescriptionTooLongText;
  if (lane_id.empty() || lane_id.size() > kMaxLaneIdLength) return kBadLaneIdText;
  return "";
}

CLaneDescriptionFile::CLaneDescriptionFile(std::string path) : path_(std::move(path)) {}
CLaneDescriptionFile::~CLaneDescriptionFile() = default;

bool CLaneDescriptionFile::Load(LaneDescriptionMap* map) const {
  map->clear();
  try {
    std::string contents;
    const platform::FileResult r = platform::ReadWholeFile(path_, &contents);
    // The match is on how the result's text begins, so rewording it in ReadWholeFile would turn a
    // missing file into a logged failure.
    if (!r.ok && r.text.rfind("cannot open", 0) == 0) return true;
    // Runs before the result is tested, so that complete lines read ahead of an error still reach
    // the map.
    ParseLines(contents, r.ok, map);
    if (!r.ok) {
      Log(GetLogger(), "Exception Reading Lanes File %d", platform::FileExceptionCause(r.error));
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Log(GetLogger(), "Exception Reading Lanes File - Unknown");
    return false;
  }
}

bool CLaneDescriptionFile::Save(const LaneDescriptionMap& map) const {
  try {
    std::string contents;
    for (const auto& [id, description] : map) {
      contents += id;
      contents += kFs;
      contents += WithoutLineBreaks(description);
      contents += "\r\n";
    }
    const platform::FileResult r = platform::ReplaceFileAtomically(path_, contents, 0600);
    // A file that cannot be created costs the descriptions silently.
    if (!r.ok && r.text.rfind("cannot create", 0) != 0) {
      Log(GetLogger(), "Exception Writing Lanes File %d", platform::FileExceptionCause(r.error));
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Log(GetLogger(), "Exception Writing Lanes File - Unknown");
    return false;
  }
}

bool CLaneDescriptionFile::Clear() const { return Save(LaneDescriptionMap()); }

}  // namespace kvt
