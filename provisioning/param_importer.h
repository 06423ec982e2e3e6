// The importer of the deployment service's parameter list (the payload of its
// third message): it picks out the service's answer to our challenge and the
// service's error text, and checks the 17 parameter items against this
// system's own definitions. Only a list that passes every check becomes a
// parameter table; the first failure stops the import with a text naming the
// parameter and the fault.
//
// A plain object used by one thread; ImportParamSet reads the definitions
// through g_SettingsStore (which locks itself).
#ifndef KVT_PROVISIONING_PARAM_IMPORTER_H_
#define KVT_PROVISIONING_PARAM_IMPORTER_H_

#include <string>

#include "core/params.h"

namespace kvt {

// Keys of the two service items.
inline constexpr char kImportChallengeKey[] = "500";
inline constexpr char kImportServiceErrorKey[] = "510";

class CParamImporter {
 public:
  CParamImporter();
  virtual ~CParamImporter();
  CParamImporter(const CParamImporter&) = delete;
  CParamImporter& operator=(const CParamImporter&) = delete;

  // Empties *table, then checks every item of payload; true, with exactly the
  // 17 checked entries in *table, when all passed. On failure *table stays
  // empty and the error text (or the service error text) says why. The texts
  // never hold the value of the secret key or of the client/server password.
  bool ImportParamSet(const std::string& payload, CParamTable* table);

  const std::string& GetChallengeAnswer() const { return challenge_answer_; }
  const std::string& GetServiceErrorText() const { return service_error_text_; }
  const std::string& GetErrorText() const { return error_text_; }

 private:
  std::string challenge_answer_;
  std::string service_error_text_;
  std::string error_text_;
};

// For texts that echo what the service sent: every item of text whose key
// names parameter 2 or 5 gets everything after its '=' masked, one '*' per
// byte. A key is read past a line break, blanks or a sign before its digits,
// so that an item the importer would not take is masked too.
std::string MaskSecretItems(const std::string& text);

}  // namespace kvt

#endif  // KVT_PROVISIONING_PARAM_IMPORTER_H_
