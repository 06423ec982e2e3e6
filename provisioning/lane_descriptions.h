// The lane description file "LanesInfo.dat" and the checks of the lane ids
// (parameter 16) and of an edited description, for the lane dialogs.
//
// The file holds one line per lane: lane id, FS, description, CR LF. It is
// emptied after every successful parameter download, so descriptions never
// outlive the lane ids they were written for. Nothing here shows anything: the
// functions return the texts the dialogs show.
//
// User-interface thread (the download worker has ended when the file is
// cleared); nothing locks and the file is not locked against other processes.
#ifndef KVT_PROVISIONING_LANE_DESCRIPTIONS_H_
#define KVT_PROVISIONING_LANE_DESCRIPTIONS_H_

#include <map>
#include <string>
#include <vector>

namespace kvt {

inline constexpr char kLaneDescriptionFileName[] = "LanesInfo.dat";
inline constexpr size_t kMaxLaneDescription = 50;
inline constexpr size_t kMaxLaneIdLength = 8;

inline constexpr char kNoLaneIdsText[] = "No LaneId(s) stored.";
inline constexpr char kBadLaneIdsText[] =
    "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
inline constexpr char kSelectLaneText[] = "Select the item you wish to Edit.";
inline constexpr char kDescriptionTooLongText[] = "Description is too long (50 chars max).";
inline constexpr char kBadLaneIdText[] = "QRNS Lane IDs must be 1-8 digits.";

// Lane id to description.
using LaneDescriptionMap = std::map<std::string, std::string>;

// Splits the value of parameter 16 at '$' into the lane ids in order (a last
// empty piece after the final '$' is not counted). Returns the text to show
// when the value holds no id or an id of 0 or more than 8 characters, with
// *ids empty; otherwise an empty text.
std::string SplitLaneIds(const std::string& lane_ids_value, std::vector<std::string>* ids);

// The edit dialog's check of its two texts: the text to show, or an empty text
// when they may be taken.
std::string CheckLaneEdit(const std::string& lane_id, const std::string& description);

class CLaneDescriptionFile {
 public:
  // The file's path; the working directory's "LanesInfo.dat" by default.
  explicit CLaneDescriptionFile(std::string path = kLaneDescriptionFileName);
  virtual ~CLaneDescriptionFile();

  // Reads the file into *map (emptied first): lines up to the end or the first
  // empty line; a line without FS is skipped; the id is the text before the
  // first FS; a later line of the same id wins. A missing file gives an empty
  // map and true. A read error logs "Exception Reading Lanes File %d", keeps
  // the lines read before it and gives false.
  bool Load(LaneDescriptionMap* map) const;

  // Replaces the file with one line per entry; CR and LF are taken out of the
  // descriptions first, since they would split the line. The old file stays
  // whole until the new one is complete. A file that cannot be created writes
  // nothing and gives true; a failed write logs "Exception Writing Lanes File
  // %d" and gives false.
  bool Save(const LaneDescriptionMap& map) const;

  // Save of an empty map: the file is left empty.
  bool Clear() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kvt

#endif  // KVT_PROVISIONING_LANE_DESCRIPTIONS_H_
