// Reads the gateway's answer (the query of the redirect's Location: value)
// into the record's reply part and has the lane's answer finished.
//
// Threads: runs on the client connection thread, on that connection's own copy
// of the record; takes no lock itself (finishing the answer logs and encrypts,
// and those services lock themselves).
#ifndef KVT_TRANSACTIONS_GATEWAY_REPLY_H_
#define KVT_TRANSACTIONS_GATEWAY_REPLY_H_

#include "transactions/query_text.h"
#include "transactions/transaction.h"

namespace kvt {

// Parses the raw reply (or marks a local parameter download successful) and
// finishes the answer: afterwards the record's framed answer is the encrypted
// transaction answer, or the clear 4020 answer when encryption failed.
//
// The query is split into pairs before anything is decoded, so an encoded '&'
// or '=' inside a value (an echoed text, say) stays data and can never forge a
// field such as Result.
void ParseHostReply(CTransaction& tran);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_GATEWAY_REPLY_H_
