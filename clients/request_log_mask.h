// What of a lane request may reach the log. The logged copy of a decrypted
// request body has its card data replaced by 'X': in every pair whose key is
// one of the masked keys (each occurrence, matched at the start of a pair), the
// card tags inside EMVData, and the account number inside RawTOAD.
//
// Stateless: any thread.
#ifndef KVT_CLIENTS_REQUEST_LOG_MASK_H_
#define KVT_CLIENTS_REQUEST_LOG_MASK_H_

#include <string>
#include <string_view>

namespace kvt {

// The body with its card data masked; the pairs stay where they are.
std::string MaskRequestForLog(std::string_view body);

// True when the request's own TStream pair (the last one, as the intake reads
// it) is exactly the unlogged stream, whatever the intake made of it.
bool IsUnloggedRequest(const std::string& body);

}  // namespace kvt

#endif  // KVT_CLIENTS_REQUEST_LOG_MASK_H_
