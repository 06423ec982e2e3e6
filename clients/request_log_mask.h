// What of a lane request may reach the log. The logged copy of a request body
// (decrypted, or as received when it was refused before decryption) has its
// card data replaced by 'X': the value after every occurrence of a masked key
// and its '=', wherever it stands, up to the next FS; the card tags inside
// EMVData; and the account number inside RawTOAD.
//
// Stateless: any thread.
#ifndef KVT_CLIENTS_REQUEST_LOG_MASK_H_
#define KVT_CLIENTS_REQUEST_LOG_MASK_H_

#include <string>
#include <string_view>

namespace kvt {

// The body with its card data masked; nothing moves and nothing is removed.
std::string MaskRequestForLog(std::string_view body);

// True when the request's own TStream pair (the last one, as the intake reads
// it) is exactly the unlogged stream, whatever the intake made of it.
bool IsUnloggedRequest(const std::string& body);

}  // namespace kvt

#endif  // KVT_CLIENTS_REQUEST_LOG_MASK_H_
