/*
 * Defines the interfaces' virtual destructors out of line, which gives each class one home for its
 * vtable.
 */
#include "app/shell/interface_seams.h"

#include "app/shell/operator_ui.h"

namespace kvt {

CGatewayLink::~CGatewayLink() = default;
CLaneListener::~CLaneListener() = default;
CHostInterfaces::~CHostInterfaces() = default;
CSecurityPackage::~CSecurityPackage() = default;
CEventPump::~CEventPump() = default;
CWaitBox::~CWaitBox() = default;

}  // namespace kvt
