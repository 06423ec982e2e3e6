// The process-wide objects, defined in one translation unit so that they are
// built in this order and destroyed in the reverse order. The vocabulary
// constants are constexpr and need no construction. Each object is added here,
// at its place in the order, by the change that builds its class:
//   g_GatewayAddresses, g_SspiProvider, g_RequestQueue, g_GatewayEndpoints,
//   g_RecentTranCache, g_SettingsStore, g_CryptoService, g_ShutdownEvent,
//   g_CreditListeningPort, g_EmvReportState.
// The few that live elsewhere say at their definition why they stay there.

#include "core/crypto_service.h"
#include "core/settings_store.h"
#include "gateway/gateway_endpoints.h"
#include "net/address_book.h"
#include "net/sspi_provider.h"
#include "transactions/emv_download.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace kvt {

CAddressBook g_GatewayAddresses;
CSspiProvider g_SspiProvider;
CRequestQueue g_RequestQueue;
CGatewayEndpoints g_GatewayEndpoints;
CRecentTranCache g_RecentTranCache;
CSettingsStore g_SettingsStore;
CCryptoService g_CryptoService;
platform::Event g_ShutdownEvent(platform::Event::Mode::kManual);
std::atomic<int32_t> g_CreditListeningPort{kCreditListeningPort};
CEmvReportState g_EmvReportState;

}  // namespace kvt
