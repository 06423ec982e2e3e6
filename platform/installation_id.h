// The installation's identity: the DEVID, 128 random bits as 32 upper-case hex
// characters, made at the first start and kept in the data folder (file
// "devid", mode 0600, owner checked); and the machine identifier, which is
// /etc/machine-id where the system has one and the DEVID otherwise.
//
// Any thread; call LoadOrCreateDevId once at start-up (two processes creating
// the file at the same moment would each keep their own value).
#ifndef KVT_PLATFORM_INSTALLATION_ID_H_
#define KVT_PLATFORM_INSTALLATION_ID_H_

#include <string>

namespace platform {

inline constexpr char kDevIdFileName[] = "devid";

// Reads the DEVID from the data folder, or makes and keeps a new one when the
// file does not exist. False, with *error naming the file and the problem, when
// the file is unsafe, unreadable or not a DEVID (it is never replaced: the
// installation would change its identity), or cannot be written.
bool LoadOrCreateDevId(const std::string& data_dir, std::string* dev_id, std::string* error);

// The contents of /etc/machine-id (without its line end), or dev_id.
std::string MachineId(const std::string& dev_id);
// The same with another file in place of /etc/machine-id (tests).
std::string MachineIdFrom(const std::string& path, const std::string& dev_id);

}  // namespace platform

#endif  // KVT_PLATFORM_INSTALLATION_ID_H_
